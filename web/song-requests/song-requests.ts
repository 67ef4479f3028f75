import { SongRequestStatus, WidgetType, type SongRequestConfig } from "../schemas/song-requests";
import { guildPath, segment } from "../shell/api";

export const SONG_REQUEST_POLL_MS = 5000;
export const SAVED_MS = 3000;
export const HISTORY_SIZE = 20;

export type SongRequest = { id: string; status: string; title: string; url: string; requestedBy: string };
export type MediaShareTarget = { widgetId: string; overlayName: string; widgetName: string };

const QUEUE: ReadonlySet<string> = new Set<SongRequestStatus>(["PENDING", "APPROVED", "PLAYING"]);
const HISTORY: ReadonlySet<string> = new Set<SongRequestStatus>(["PLAYED", "REJECTED", "SKIPPED"]);

const text = (value: unknown): string => (typeof value === "string" ? value : typeof value === "number" ? String(value) : "");

/** The settings of an answer; anything that is not an object is no answer. Other fields are kept. */
export function readConfig(answer: unknown): SongRequestConfig | null {
  if (!answer || typeof answer !== "object" || Array.isArray(answer)) return null;
  const a = answer as Record<string, unknown>;
  return {
    ...a,
    enabled: a.enabled === true,
    commandName: text(a.commandName),
    maxQueueLength: typeof a.maxQueueLength === "number" ? a.maxQueueLength : 0,
    subOnlyMode: a.subOnlyMode === true,
    requireModApproval: a.requireModApproval === true,
    overlayWidgetId: typeof a.overlayWidgetId === "string" ? a.overlayWidgetId : null,
  };
}

/** The six fields the service takes. */
export function configBody(c: SongRequestConfig): SongRequestConfig {
  const { enabled, commandName, maxQueueLength, subOnlyMode, requireModApproval, overlayWidgetId } = c;
  return { enabled, commandName, maxQueueLength, subOnlyMode, requireModApproval, overlayWidgetId };
}

/** The entries of a list answer, or null when it is not a list; entries without a usable id are left out. */
export function readRequests(answer: unknown): SongRequest[] | null {
  if (!Array.isArray(answer)) return null;
  return answer.flatMap((item) => {
    if (!item || typeof item !== "object") return [];
    const r = item as Record<string, unknown>;
    const id = text(r.id);
    if (segment(id) === null) return [];
    return [{ id, status: text(r.status), title: text(r.title), url: text(r.url), requestedBy: text(r.requestedBy) }];
  });
}

/** The queue in the service's order; the history is the last finished entries, the last one first. */
export function splitRequests(list: SongRequest[]): { queue: SongRequest[]; history: SongRequest[] } {
  return {
    queue: list.filter((r) => QUEUE.has(r.status)),
    history: list.filter((r) => HISTORY.has(r.status)).slice(-HISTORY_SIZE).reverse(),
  };
}

export const shownTitle = (r: SongRequest): string => r.title || r.url;

/** The status's key under songRequests.status; unknown statuses are never shown. */
export const statusKey = (status: string): string => `songRequests.status.${status.toLowerCase()}`;

function readList(answer: unknown): Array<Record<string, unknown>> {
  return Array.isArray(answer) ? answer.filter((x): x is Record<string, unknown> => Boolean(x) && typeof x === "object") : [];
}

/**
 * The MEDIA_SHARE widgets of every overlay, in overlay and widget order. The widget lists are
 * fetched one after another; a failing one counts as empty. Null when the overlay list fails.
 */
export async function loadMediaShareTargets(
  guildId: string,
  fetchJson: (path: string) => Promise<unknown>,
): Promise<MediaShareTarget[] | null> {
  const path = guildPath(guildId, "overlays");
  if (!path) return null;
  let answer: unknown;
  try {
    answer = await fetchJson(path);
  } catch {
    return null;
  }
  if (!Array.isArray(answer)) return null;
  const targets: MediaShareTarget[] = [];
  for (const overlay of readList(answer)) {
    const id = segment(text(overlay.id));
    if (id === null) continue;
    let widgets: unknown;
    try {
      widgets = await fetchJson(`${path}/${id}/widgets`);
    } catch {
      continue;
    }
    for (const w of readList(widgets)) {
      const widgetId = text(w.id);
      if (w.type !== WidgetType.enum.MEDIA_SHARE || !widgetId) continue;
      targets.push({ widgetId, overlayName: text(overlay.name), widgetName: text(w.name) });
    }
  }
  return targets;
}
