// Finding which of a module's routes under /guilds/{g}/ a request is for.

/** The route whose method and pattern (matched against the path after the server id) fit, with the server id. */
export function findGuildRoute<R extends { method: string; pattern: RegExp }>(routes: R[], method: string, path: string): { guildId: string; route: R } | null {
  const m = /^\/guilds\/([^/]+)\/(.+)$/.exec(path);
  if (!m) return null;
  const route = routes.find((r) => r.method === method && r.pattern.test(m[2]));
  return route ? { guildId: decodeURIComponent(m[1]), route } : null;
}
