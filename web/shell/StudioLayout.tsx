import clsx from "clsx";
import { LogOut, X } from "lucide-react";
import { Suspense, useEffect } from "react";
import { NavLink, Outlet } from "react-router-dom";
import { ErrorBoundary } from "./ErrorBoundary";
import { useGuild } from "./guild";
import { LANGUAGES, LANGUAGE_NAMES, normalizeLanguage, setLanguage, useTranslation } from "./i18n";
import { NAV_ENTRIES, STUDIO_SERVICES } from "./routes";
import { useSession } from "./session";
import { Splash } from "./Splash";

/** The studio frame: navigation, server picker and account around the current page. */
export function StudioLayout() {
  const { t, i18n } = useTranslation("shell");
  const { user, signOut } = useSession();
  const { guilds, selectedGuildId, selectGuild, error, loading, reload, otherServerFailures, dismissOtherServerFailure } = useGuild();

  useEffect(() => {
    // User timing: how long the signed-in studio takes to appear (read by the speed figures).
    if (performance.getEntriesByName("kuv:studio").length === 0) performance.mark?.("kuv:studio");
    // The music-share sender runs on every studio page, and stops when the studio closes.
    const stops = STUDIO_SERVICES.map((start) => start());
    return () => stops.forEach((stop) => stop());
  }, []);

  const link = ({ isActive }: { isActive: boolean }) =>
    clsx(
      "flex items-center gap-2 rounded-xl px-3 py-2 text-sm transition-colors",
      isActive ? "bg-brand-500/15 text-white" : "text-slate-400 hover:bg-white/5 hover:text-slate-200",
    );

  return (
    <div className="flex h-full min-h-0">
      <aside className="flex w-60 shrink-0 flex-col gap-4 border-e border-white/5 bg-surface-900/60 p-3">
        <div>
          <label htmlFor="guild-select" className="mb-1 block px-1 text-[11px] font-semibold uppercase tracking-wider text-slate-500">
            {t("nav.server")}
          </label>
          <select
            id="guild-select"
            data-testid="guild-select"
            className="w-full rounded-xl border border-white/10 bg-surface-800 px-2 py-2 text-sm text-slate-100"
            value={selectedGuildId ?? ""}
            disabled={loading || guilds.length === 0}
            onChange={(e) => selectGuild(e.target.value)}
          >
            {guilds.length === 0 && (
              <option value="">{loading ? t("guilds.loading") : error ? t("guilds.notLoaded") : t("guilds.none")}</option>
            )}
            {guilds.map((g) => (
              <option key={g.id} value={g.id}>
                {g.name}
              </option>
            ))}
          </select>
          {error && (
            <div role="alert" className="mt-1 px-1" data-testid="guild-error">
              <p className="text-xs text-rose-400">{t("guilds.loadFailed", { message: error })}</p>
              <button type="button" className="mt-1 text-xs font-semibold text-brand-400 hover:underline" onClick={reload}>
                {t("retry")}
              </button>
            </div>
          )}
        </div>
        <nav className="flex flex-col gap-1">
          {NAV_ENTRIES.map(({ path, labelKey, icon: Icon }) => (
            <NavLink key={path} to={`/${path}`} className={link}>
              <Icon size={16} />
              {t(labelKey)}
            </NavLink>
          ))}
        </nav>
        <div className="mt-auto flex flex-col gap-2 border-t border-white/5 pt-3">
          <select
            aria-label={t("language")}
            className="rounded-lg border border-white/10 bg-surface-800 px-2 py-1 text-xs text-slate-300"
            value={normalizeLanguage(i18n.language)}
            onChange={(e) => void setLanguage(e.target.value)}
          >
            {LANGUAGES.map((l) => (
              <option key={l} value={l}>
                {LANGUAGE_NAMES[l]}
              </option>
            ))}
          </select>
          <div className="flex items-center gap-2 px-1">
            {user?.avatarUrl ? (
              <img src={user.avatarUrl} alt="" className="h-7 w-7 rounded-full" />
            ) : (
              <div className="flex h-7 w-7 items-center justify-center rounded-full bg-brand-500/30 text-xs font-bold">
                {(user?.username ?? "?").slice(0, 1).toUpperCase()}
              </div>
            )}
            <span data-testid="user-name" className="min-w-0 flex-1 truncate text-sm text-slate-200">
              {user?.username}
            </span>
            <button type="button" className="rounded p-1 text-slate-400 hover:bg-white/10 hover:text-white" title={t("signOut")} aria-label={t("signOut")} onClick={signOut}>
              <LogOut size={15} />
            </button>
          </div>
        </div>
      </aside>
      <section className="min-w-0 flex-1 overflow-auto">
        {otherServerFailures.map((f) => (
          <div key={f.id} role="alert" data-testid="other-server-failure" className="mx-8 mt-4 flex items-start gap-3 rounded-xl bg-rose-500/10 px-4 py-3 text-sm text-rose-200">
            <p className="min-w-0 flex-1 break-words">{t("elsewhere.saveFailed", { server: f.guildName, message: f.message })}</p>
            <button type="button" className="rounded p-0.5 text-rose-300 hover:bg-white/10" title={t("elsewhere.dismiss")} aria-label={t("elsewhere.dismiss")} onClick={() => dismissOtherServerFailure(f.id)}>
              <X size={14} aria-hidden="true" />
            </button>
          </div>
        ))}
        <ErrorBoundary>
          <Suspense fallback={<Splash />}>
            <Outlet />
          </Suspense>
        </ErrorBoundary>
      </section>
    </div>
  );
}
