import { apiFetch } from "../shell/api";
import { readKnownGames, type KnownGame } from "./capture";

// One list for the whole run of the dashboard, shared by every mount of the page: the service's
// list is fetched once, and a failure leaves it empty until the dashboard reloads.
let cache: KnownGame[] | null = null;
let loading: Promise<KnownGame[]> | null = null;

export function loadKnownGames(): Promise<KnownGame[]> {
  if (cache) return Promise.resolve(cache);
  if (!loading) {
    loading = apiFetch<unknown>("/capture/games")
      .then(readKnownGames, () => [] as KnownGame[])
      .then((games) => {
        cache = games;
        loading = null;
        return games;
      });
  }
  return loading;
}
