// The Spotify connection through the streamer's own Spotify app.
import { Check, Copy, ExternalLink } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { isSpotifyClientId, readSpotifyConnection, type SpotifyConnection, type SpotifyErrorCode } from "../../schemas/now-playing-sources";
import { apiFetch } from "../../shell/api";
import { copyToClipboard } from "../../shell/clipboard";
import { openUrl } from "../../shell/native";
import { Badge, Card, Button, Input, LoadFailed } from "../../shell/ui";
import { WebLink } from "../page/NowPlayingOverviewTab";
import { failureText, type SourcesTabProps } from "./props";

const DEVELOPER_DASHBOARD = "https://developer.spotify.com/dashboard";
const COPIED_MS = 1500;

export const SPOTIFY_ERRORS: Record<SpotifyErrorCode, { title: string; text: string }> = {
  denied: {
    title: "Je hebt de toegang geweigerd bij Spotify",
    text: "Klik opnieuw op Koppelen en kies daarna bij Spotify op Akkoord.",
  },
  invalid_client: {
    title: "Spotify kent deze Client ID niet",
    text: "Kopieer de Client ID opnieuw uit je Spotify-app (Settings) en plak hem hieronder.",
  },
  redirect: {
    title: "De Redirect URI in je Spotify-app klopt niet",
    text: "Open je Spotify-app → Settings → Redirect URIs, zet er exact deze URL in en klik op Save:",
  },
  no_premium: {
    title: "Spotify blokkeert je app: je account heeft geen Premium",
    text: "Spotify laat eigen apps alleen werken als de eigenaar Premium heeft. Neem je Premium, dan werkt het meteen weer, zonder opnieuw te koppelen. Tot dan: Now Playing via de desktop-app en verzoeken als lijst.",
  },
  other_account: {
    title: "Je logde bij Spotify in met een ander account dan de eigenaar van de app",
    text: "Maak de Spotify-app aan met hetzelfde Spotify-account waarmee je streamt, of log bij Spotify in met het account waarmee je de app aanmaakte.",
  },
  unknown: {
    title: "Koppelen is niet gelukt",
    text: "Controleer de stappen hieronder en probeer opnieuw.",
  },
};

const SINCE = new Intl.DateTimeFormat("nl-BE", { day: "numeric", month: "short", year: "numeric" });

function sinceText(at: string | null): string {
  const date = at === null ? null : new Date(at);
  return date && !Number.isNaN(date.getTime()) ? ` · sinds ${SINCE.format(date)}` : "";
}

const isHttps = (url: unknown): url is string => {
  try {
    return typeof url === "string" && new URL(url).protocol === "https:";
  } catch {
    return false;
  }
};

function CopyButton({ text }: { text: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);
  return (
    <Button
      variant="secondary"
      className="shrink-0 px-3 py-1.5"
      onClick={async () => {
        if (!(await copyToClipboard(text))) return;
        setCopied(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPIED_MS);
      }}
    >
      {copied ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
      {copied ? "Gekopieerd" : "Kopiëren"}
    </Button>
  );
}

function CopyLine({ text }: { text: string }) {
  return (
    <div className="mt-2 flex items-center gap-2">
      <code className="min-w-0 flex-1 truncate rounded-lg bg-black/30 px-2 py-1.5 font-mono text-xs text-slate-200" data-testid="np-redirect-uri">
        {text}
      </code>
      <CopyButton text={text} />
    </div>
  );
}

function Notice({ tone, title, children }: { tone: "bad" | "warning"; title: string; children: ReactNode }) {
  return (
    <div
      role="alert"
      className={tone === "bad" ? "rounded-xl border border-rose-500/30 bg-rose-500/10 p-3" : "rounded-xl border border-amber-500/30 bg-amber-500/10 p-3"}
    >
      <p className={tone === "bad" ? "text-sm font-semibold text-rose-200" : "text-sm font-semibold text-amber-200"}>{title}</p>
      <div className="mt-1 text-sm text-slate-300">{children}</div>
    </div>
  );
}

function ConnectionBadge({ conn }: { conn: SpotifyConnection }) {
  if (!conn.connected) return <Badge>Niet gekoppeld</Badge>;
  if (conn.appBlocked || conn.lastError === "no_premium") return <Badge tone="warning">Gekoppeld · geen Premium</Badge>;
  return <Badge tone="good">{conn.ownApp ? "Gekoppeld via je eigen app" : "Gekoppeld via KUV Bot-app"}</Badge>;
}

function Step({ n, title, children }: { n: number; title: string; children: ReactNode }) {
  return (
    <li className="flex gap-3">
      <span className="flex h-7 w-7 shrink-0 items-center justify-center rounded-full bg-brand-500/20 text-sm font-bold text-brand-400">{n}</span>
      <div className="min-w-0 flex-1">
        <p className="font-semibold text-white">{title}</p>
        <div className="mt-2 text-sm text-slate-300">{children}</div>
      </div>
    </li>
  );
}

export function SpotifyConnectionCard({
  guildId,
  spotify,
  spotifyFailed,
  reloadSpotify,
  setSpotify,
  flash,
}: Pick<SourcesTabProps, "guildId" | "spotify" | "spotifyFailed" | "reloadSpotify" | "setSpotify" | "flash">) {
  const conn = readSpotifyConnection(spotify);
  const [changing, setChanging] = useState(false);
  const [clientId, setClientId] = useState("");
  const [busy, setBusy] = useState(false);
  const base = `/guilds/${encodeURIComponent(guildId)}/spotify`;

  // A new connection object (after the browser came back, or a disconnect) ends a change.
  useEffect(() => setChanging(false), [spotify]);

  if (!conn && spotifyFailed !== undefined) {
    return (
      <LoadFailed
        testId="np-spotify-failed"
        title="De Spotify-koppeling kon niet geladen worden."
        detail={failureText(spotifyFailed, "")}
        retryLabel="Opnieuw proberen"
        onRetry={reloadSpotify}
      />
    );
  }
  if (!conn) return null;

  const connect = async () => {
    setBusy(true);
    try {
      const answer = await apiFetch<{ url?: unknown }>(`${base}/own-app`, {
        method: "POST",
        body: JSON.stringify({ clientId: clientId.trim(), client: "desktop" }),
      });
      // Only Spotify's own https page may be opened from a service answer.
      if (!isHttps(answer?.url)) throw new Error("Mislukt");
      await openUrl(answer.url);
    } catch (error) {
      flash(failureText(error, "Mislukt"), "bad");
    } finally {
      setBusy(false);
    }
  };

  const disconnect = async () => {
    setBusy(true);
    try {
      await apiFetch(base, { method: "DELETE" });
    } catch {
      setBusy(false);
      flash("Mislukt, probeer opnieuw.", "bad");
      return;
    }
    const fresh = await apiFetch<unknown>(base).catch(() => ({ ...(spotify as object), connected: false }));
    setBusy(false);
    setSpotify(fresh);
    flash("Spotify losgekoppeld.");
  };

  const error = conn.lastError;
  const noPremium = conn.connected && (conn.appBlocked || error === "no_premium");
  const showSteps = !conn.connected || changing;

  return (
    <Card data-testid="np-spotify-card" className="flex flex-col gap-4">
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div className="min-w-0">
          <p className="text-base font-semibold text-white">Spotify</p>
          <p className="mt-1 text-sm text-slate-400">
            Koppel Spotify via <strong className="text-slate-200">je eigen Spotify-app</strong>. Alles loopt via jouw eigen account en app, niet via
            KUV Bot. Gratis en in ± 2 minuten ingesteld.
          </p>
        </div>
        <ConnectionBadge conn={conn} />
      </div>

      {error && !(error === "no_premium" && conn.connected) && (
        <Notice tone="bad" title={SPOTIFY_ERRORS[error].title}>
          {SPOTIFY_ERRORS[error].text}
          {error === "redirect" && conn.redirectUri && <CopyLine text={conn.redirectUri} />}
        </Notice>
      )}

      {conn.connected && !changing && (
        <>
          {noPremium && (
            <Notice tone="warning" title={SPOTIFY_ERRORS.no_premium.title}>
              {SPOTIFY_ERRORS.no_premium.text}
            </Notice>
          )}
          <div className="flex flex-wrap items-center gap-3 rounded-xl bg-white/5 p-3" data-testid="np-spotify-account">
            {isHttps(conn.profileImageUrl) && <img src={conn.profileImageUrl} alt="" className="h-10 w-10 rounded-full object-cover" />}
            <div className="min-w-0 flex-1">
              <p className="font-medium text-white">{conn.spotifyDisplayName ? `Gekoppeld als ${conn.spotifyDisplayName}` : "Gekoppeld"}</p>
              <p className="text-xs text-slate-400">
                {conn.ownApp ? `Via je eigen app · Client ID ••••${conn.clientIdHint ?? ""}` : "Via de KUV Bot-app (alleen voor de bot-eigenaar)"}
                {sinceText(conn.connectedAt)}
              </p>
            </div>
            <Button variant="secondary" onClick={() => setChanging(true)}>
              {conn.ownApp ? "Client ID wijzigen" : "Eigen app gebruiken"}
            </Button>
            <Button variant="danger" disabled={busy} onClick={() => void disconnect()}>
              Ontkoppelen
            </Button>
          </div>
        </>
      )}

      {showSteps && (
        <ol className="flex flex-col gap-5" data-testid="np-spotify-steps">
          <Step n={1} title="Maak een Spotify-app aan">
            <WebLink
              href={DEVELOPER_DASHBOARD}
              className="inline-flex items-center gap-2 rounded-xl border border-white/10 bg-white/5 px-3 py-1.5 text-sm font-semibold text-slate-100 hover:bg-white/10"
            >
              <ExternalLink size={14} aria-hidden="true" />
              Developer Dashboard openen
            </WebLink>
          </Step>
          <Step n={2} title="Vul het formulier in">
            <dl className="grid grid-cols-[auto_1fr] items-center gap-x-4 gap-y-2">
              <dt className="text-slate-400">App name</dt>
              <dd>bijv. KUV Bot (mijn stream)</dd>
              <dt className="text-slate-400">App description</dt>
              <dd>bijv. Now Playing voor mijn stream</dd>
              <dt className="text-slate-400">Redirect URI</dt>
              <dd className="min-w-0">{conn.redirectUri ? <CopyLine text={conn.redirectUri} /> : "—"}</dd>
              <dt className="text-slate-400">Web API</dt>
              <dd>aanvinken</dd>
            </dl>
          </Step>
          <Step n={3} title="Plak je Client ID">
            <div className="flex flex-wrap gap-2">
              <Input
                aria-label="Client ID"
                className="min-w-[18rem] flex-1 font-mono"
                placeholder="3f9a1c2b7d4e4f0a8b6c5d2e1f0a9b8c"
                spellCheck={false}
                autoComplete="off"
                value={clientId}
                onChange={(e) => setClientId(e.target.value)}
              />
              <Button data-testid="np-spotify-connect" disabled={busy || !isSpotifyClientId(clientId)} onClick={() => void connect()}>
                {error ? "Opnieuw koppelen" : "Koppelen met Spotify"}
              </Button>
              {changing && (
                <Button variant="secondary" onClick={() => setChanging(false)}>
                  Annuleren
                </Button>
              )}
            </div>
            <p className="mt-2 text-xs text-slate-500">
              Je gaat naar Spotify om toegang te geven en komt daarna hier terug. Zie je bij Spotify "INVALID_CLIENT: Invalid redirect URI"? Dan staat de
              Redirect URI uit stap 2 niet (exact) in je app.
            </p>
          </Step>
        </ol>
      )}

      <div className="rounded-xl bg-white/5 p-3 text-xs text-slate-400">
        <p>
          Je vult hier geen wachtwoord of client secret in. De koppeling wordt versleuteld bewaard en nergens getoond: niet in de studio, niet aan
          moderators en niet in het dashboard van de bot-eigenaar. Je trekt de toegang in met Ontkoppelen hier, of in je Spotify-account onder
          Apps.
        </p>
        <p className="mt-1">Spotify laat eigen apps alleen werken met Premium. Geen Premium? Gebruik dan de KUV Bot desktop-app voor Now Playing.</p>
      </div>
    </Card>
  );
}
