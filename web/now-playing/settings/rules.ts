// The input rules of the now-playing settings tabs, apart from their views.
import { nowPlayingSources } from "../../schemas/now-playing-config";

export const MAX_COMMANDS = 5;

/** Command names from free text: split at commas and white space, "!" added, the first five. */
export function parseCommandNames(text: string): string[] {
  return text
    .split(/[\s,]+/)
    .filter((part) => part !== "")
    .map((part) => (part.startsWith("!") ? part : `!${part}`))
    .slice(0, MAX_COMMANDS);
}

/** The sources in the order they are checked; an empty list is the default order. */
export function sourceOrderOf(order: readonly string[]): string[] {
  return order.length === 0 ? [...nowPlayingSources] : [...order];
}

/** The order with the source at `index` swapped with its neighbour, or null at the ends. */
export function moveSource<T>(order: readonly T[], index: number, step: -1 | 1): T[] | null {
  const to = index + step;
  if (index < 0 || index >= order.length || to < 0 || to >= order.length) return null;
  const next = [...order];
  [next[index], next[to]] = [next[to], next[index]];
  return next;
}

/** A template with a token appended after a space. */
export const withToken = (template: string, token: string): string => `${template} ${token}`.trim();
