import { Badge, Card, Button } from "../ui";
import { useGuild } from "../guild";
import { useTranslation } from "../i18n";
import { useSession } from "../session";

function iconUrl(id: string, icon: string | null | undefined): string | null {
  if (!icon) return null;
  if (/^https?:\/\//.test(icon)) return icon;
  return `https://cdn.discordapp.com/icons/${encodeURIComponent(id)}/${encodeURIComponent(icon)}.png?size=64`;
}

export default function HomePage() {
  const { t } = useTranslation("shell");
  const { user } = useSession();
  const { guilds, selectedGuildId, selectGuild, loading, error, reload } = useGuild();

  return (
    <div className="mx-auto max-w-4xl p-8">
      <h1 className="text-2xl font-bold text-white" data-testid="welcome">
        {t("home.welcome", { name: user?.username ?? "" })}
      </h1>
      <p className="mt-1 text-sm text-slate-400">{t("home.intro")}</p>
      <Card className="mt-6">
        <h2 className="mb-4 text-sm font-semibold uppercase tracking-wider text-slate-400">{t("home.servers")}</h2>
        {loading && <p className="text-sm text-slate-400">{t("guilds.loading")}</p>}
        {error && (
          <div className="flex items-center gap-3">
            <p className="text-sm text-rose-400">{t("guilds.loadFailed", { message: error })}</p>
            <Button variant="secondary" onClick={reload}>
              {t("retry")}
            </Button>
          </div>
        )}
        {!loading && !error && guilds.length === 0 && <p className="text-sm text-slate-400">{t("guilds.none")}</p>}
        <ul className="grid gap-2 sm:grid-cols-2" data-testid="guild-list">
          {guilds.map((g) => {
            const icon = iconUrl(g.id, g.icon);
            const selected = g.id === selectedGuildId;
            return (
              <li key={g.id}>
                <button
                  type="button"
                  onClick={() => selectGuild(g.id)}
                  aria-pressed={selected}
                  className={`flex w-full items-center gap-3 rounded-xl border p-3 text-start transition-colors ${
                    selected ? "border-brand-500/60 bg-brand-500/10" : "border-white/5 bg-surface-900/40 hover:bg-white/5"
                  }`}
                >
                  {icon ? (
                    <img src={icon} alt="" className="h-9 w-9 rounded-full" />
                  ) : (
                    <div className="flex h-9 w-9 items-center justify-center rounded-full bg-surface-600 text-sm font-bold">
                      {g.name.slice(0, 1).toUpperCase()}
                    </div>
                  )}
                  <span className="min-w-0 flex-1 truncate text-sm font-medium text-slate-100">{g.name}</span>
                  {selected ? (
                    <Badge tone="good">{t("home.selected")}</Badge>
                  ) : (
                    !g.botIn && <Badge tone="warning">{t("home.botMissing")}</Badge>
                  )}
                </button>
              </li>
            );
          })}
        </ul>
      </Card>
    </div>
  );
}
