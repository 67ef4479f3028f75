// The played-songs list as a file: a plain list or a CSV, oldest first.
import type { HistoryEntry } from "./data";

const CSV_HEADER = "Tijd,Titel,Artiest,Album,Bron,Aangevraagd door,Link";

function when(playedAt: string, options?: Intl.DateTimeFormatOptions): string {
  const at = new Date(playedAt);
  return Number.isNaN(at.getTime()) ? "" : at.toLocaleString("nl-BE", options);
}

/** The table's time: day, month, hour and minute, two digits each. */
export const shortTime = (playedAt: string) => when(playedAt, { day: "2-digit", month: "2-digit", hour: "2-digit", minute: "2-digit" });

// Titles and names come from viewers: a cell a spreadsheet would read as a formula gets a
// leading quote, quoting alone does not stop it.
const FORMULA_START = /^[=+\-@\t\r]/;
const cell = (text: string) => `"${(FORMULA_START.test(text) ? `'${text}` : text).replace(/"/g, '""')}"`;

/** The history comes newest first; files list the songs oldest first. */
export function historyText(history: HistoryEntry[]): string {
  return [...history].reverse().map((h) => `${h.artist} – ${h.title}`).join("\n");
}

export function historyCsv(history: HistoryEntry[]): string {
  const rows = [...history]
    .reverse()
    .map((h) => [when(h.playedAt), h.title, h.artist, h.album, h.source, h.requestedBy, h.url].map(cell).join(","));
  return [CSV_HEADER, ...rows].join("\n");
}

export function downloadFile(name: string, type: string, content: string): void {
  const url = URL.createObjectURL(new Blob([content], { type }));
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  // The download has taken the data by the next task; the URL is no longer needed.
  setTimeout(() => URL.revokeObjectURL(url), 0);
}
