import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { z } from "zod";
import { apiFetch } from "./api";
import { useLatestRequest } from "./latest-request";
import { readStorage, writeStorage } from "./config";
import { useTranslation } from "./i18n";
import { LoadFailed } from "./ui";

export const guildSchema = z.object({
  id: z.string().min(1),
  name: z.string(),
  icon: z.string().nullable().optional().catch(null),
  botIn: z.boolean().optional().catch(false),
});
export type Guild = z.infer<typeof guildSchema>;

export const SELECTED_GUILD_KEY = "kuv_desktop_selected_guild";

/** The servers of a /guilds answer; entries that are not servers are left out. */
export function readGuilds(answer: unknown): Guild[] {
  const list =
    answer && typeof answer === "object" && !Array.isArray(answer) && "guilds" in answer
      ? (answer as { guilds: unknown }).guilds
      : answer;
  if (!Array.isArray(list)) throw new Error("unexpected");
  return list.flatMap((item) => {
    const parsed = guildSchema.safeParse(item);
    return parsed.success ? [parsed.data] : [];
  });
}

/** The stored server when it is still in the list, else the first with the bot, else the first. */
export function pickGuild(guilds: Guild[], stored: string | null): string | null {
  if (stored && guilds.some((g) => g.id === stored)) return stored;
  return (guilds.find((g) => g.botIn) ?? guilds[0])?.id ?? null;
}

export interface GuildValue {
  guilds: Guild[];
  selectedGuildId: string | null;
  selectedGuild: Guild | null;
  selectGuild: (id: string) => void;
  loading: boolean;
  error: string | null;
  reload: () => void;
  /** Saves refused for a server that was no longer shown when the answer came: said, not dropped. */
  otherServerFailures: OtherServerFailure[];
  reportOtherServerFailure: (guildId: string, message: string) => void;
  dismissOtherServerFailure: (id: number) => void;
}

export type OtherServerFailure = { id: number; guildId: string; guildName: string; message: string };

const GuildContext = createContext<GuildValue | null>(null);

export function GuildProvider({
  enabled,
  unexpectedText,
  children,
}: {
  enabled: boolean;
  unexpectedText: string;
  children: ReactNode;
}) {
  const [guilds, setGuilds] = useState<Guild[]>([]);
  const [selectedGuildId, setSelected] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [otherServerFailures, setOtherServerFailures] = useState<OtherServerFailure[]>([]);
  const failureIds = useRef(0);
  // A later load wins: an older answer never replaces what it loaded.
  const requests = useLatestRequest();

  const reload = useCallback(() => {
    const latest = requests.begin();
    if (!enabled) {
      setGuilds([]);
      setSelected(null);
      setLoading(false);
      setError(null);
      return;
    }
    setLoading(true);
    setError(null);
    apiFetch("/guilds").then(
      (answer) => {
        if (!latest()) return;
        try {
          const list = readGuilds(answer);
          setGuilds(list);
          setSelected(pickGuild(list, readStorage(SELECTED_GUILD_KEY)));
        } catch {
          setError(unexpectedText);
        }
        setLoading(false);
      },
      (e: unknown) => {
        if (!latest()) return;
        setError(e instanceof Error ? e.message : String(e));
        setLoading(false);
      },
    );
  }, [enabled, unexpectedText, requests]);

  useEffect(() => {
    reload();
  }, [reload]);

  const value = useMemo<GuildValue>(
    () => ({
      guilds,
      selectedGuildId,
      selectedGuild: guilds.find((g) => g.id === selectedGuildId) ?? null,
      selectGuild: (id: string) => {
        if (!guilds.some((g) => g.id === id)) return;
        writeStorage(SELECTED_GUILD_KEY, id);
        setSelected(id);
      },
      loading,
      error,
      reload,
      otherServerFailures,
      reportOtherServerFailure: (guildId: string, message: string) => {
        const guildName = guilds.find((g) => g.id === guildId)?.name ?? guildId;
        const id = ++failureIds.current;
        setOtherServerFailures((list) => [...list, { id, guildId, guildName, message }]);
      },
      dismissOtherServerFailure: (id: number) => setOtherServerFailures((list) => list.filter((f) => f.id !== id)),
    }),
    [guilds, selectedGuildId, loading, error, reload, otherServerFailures],
  );

  return <GuildContext.Provider value={value}>{children}</GuildContext.Provider>;
}

export function useGuild(): GuildValue {
  const value = useContext(GuildContext);
  if (!value) throw new Error("useGuild must be used within GuildProvider");
  return value;
}

/** What a server page shows while no server is selected: the list loading, its failure, or none. */
export function NoServer() {
  const { t } = useTranslation("shell");
  const { loading, error, reload } = useGuild();
  if (error) {
    return (
      <div className="p-8">
        <LoadFailed testId="guilds-load-failed" title={t("guilds.loadFailed", { message: error })} retryLabel={t("retry")} onRetry={reload} />
      </div>
    );
  }
  return (
    <p className="p-8 text-sm text-slate-400" data-testid="no-server">
      {loading ? t("guilds.loading") : t("guilds.none")}
    </p>
  );
}
