import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { z } from "zod";
import { apiFetch } from "./api";
import { useLatestRequest } from "./latest-request";
import { readStorage, writeStorage } from "./config";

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
}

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
    }),
    [guilds, selectedGuildId, loading, error, reload],
  );

  return <GuildContext.Provider value={value}>{children}</GuildContext.Provider>;
}

export function useGuild(): GuildValue {
  const value = useContext(GuildContext);
  if (!value) throw new Error("useGuild must be used within GuildProvider");
  return value;
}
