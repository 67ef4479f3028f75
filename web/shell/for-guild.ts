// Data loaded for one server belongs to that server: it is shown, and edits go out, only while
// that server is the selected one.

export type ForGuild<T> = { guildId: string; value: T };

/** The value when it was loaded for `guildId`, else null. */
export function forGuild<T>(held: ForGuild<T> | null, guildId: string | null): T | null {
  return held !== null && guildId !== null && held.guildId === guildId ? held.value : null;
}
