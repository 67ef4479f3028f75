// Small text helpers for songs: chat answers and design text templates with single-brace tokens,
// and track times as minutes and seconds.

export const songTemplateNames = ["title", "artist", "album", "link", "progress", "duration", "requester", "user"] as const;

export type SongTemplateName = (typeof songTemplateNames)[number];
export type SongTemplateValues = Partial<Record<SongTemplateName, string | number | null>>;

const TOKEN = new RegExp(`\\{(${songTemplateNames.join("|")})\\}`, "g");

/** Fills the known tokens in one pass (a value that holds a token stays as written), then tidies the gaps empty values leave. */
export function fillSongTemplate(text: string, values: SongTemplateValues): string {
  return text
    .replace(TOKEN, (_, name: SongTemplateName) => {
      const value = values[name];
      return value === null || value === undefined ? "" : String(value);
    })
    .replace(/\s*·\s*$/, "")
    .replace(/\s{2,}/g, " ")
    .trim();
}

/** "m:ss" with no hours; nonsense input (negative, not a number) reads as 0:00. */
export function formatTrackTime(ms: number): string {
  const s = Number.isFinite(ms) ? Math.max(0, Math.floor(ms / 1000)) : 0;
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}
