import { ArrowDown, ArrowUp, Check, ExternalLink, Music, SkipForward, Trash2 } from "lucide-react";
import { useState, type ReactNode } from "react";
import { formatTrackTime } from "../../schemas/song-text";
import { openUrl } from "../../shell/native";
import { Button, Input, Section } from "../../shell/ui";
import { isPending, isPlaying, queuePositions, queueTag, spotifyTrackUrl, VIA_LABELS, type QueueItem, type Route } from "./requests";

const ICON_BUTTON = "rounded-lg p-1.5 text-slate-400 transition-colors hover:bg-white/10 hover:text-white disabled:opacity-30 disabled:hover:bg-transparent";

function IconButton({ label, onClick, disabled, children }: { label: string; onClick: () => void; disabled?: boolean; children: ReactNode }) {
  return (
    <button type="button" className={ICON_BUTTON} title={label} aria-label={label} disabled={disabled} onClick={onClick}>
      {children}
    </button>
  );
}

function Art({ url }: { url: string | null }) {
  return url ? (
    <img src={url} alt="" className="h-10 w-10 shrink-0 rounded-md object-cover" />
  ) : (
    <div className="flex h-10 w-10 shrink-0 items-center justify-center rounded-md bg-white/5 text-slate-500">
      <Music size={16} aria-hidden="true" />
    </div>
  );
}

const titleLine = (item: QueueItem) => [item.title, item.artist].filter(Boolean).join(" · ");

export type QueueActions = {
  skip: () => void;
  clear: () => void;
  move: (item: QueueItem, dir: -1 | 1) => void;
  approve: (item: QueueItem) => void;
  remove: (item: QueueItem) => void;
  /** Resolves true when the track was added. */
  add: (query: string) => Promise<boolean>;
};

export function QueueCard({ queue, route, actions }: { queue: QueueItem[]; route: Route; actions: QueueActions }) {
  const [query, setQuery] = useState("");
  const playing = queue.find(isPlaying);
  const waiting = queue.filter((item) => !isPlaying(item));
  const positions = queuePositions(queue);

  const add = () => {
    const q = query.trim();
    if (!q) return;
    void actions.add(q).then((added) => {
      if (added) setQuery("");
    });
  };

  return (
    <Section compact title="Wachtrij" description="Live bijgewerkt." testId="mr-queue">
      {playing && (
        <div className="mb-3 flex items-center gap-3 rounded-xl bg-brand-500/10 p-3" data-testid="mr-playing">
          <Art url={playing.artworkUrl} />
          <div className="min-w-0 flex-1">
            <p className="truncate text-sm font-semibold text-white">{titleLine(playing)}</p>
            <p className="truncate text-xs text-slate-400">
              {`Nu · aangevraagd door ${playing.requestedBy}${VIA_LABELS[playing.via] ? ` via ${VIA_LABELS[playing.via]}` : ""}`}
            </p>
          </div>
          {route !== "PLAYLIST" && (
            <Button variant="secondary" onClick={actions.skip}>
              <SkipForward size={14} aria-hidden="true" />
              {route === "MANUAL" ? "Volgende verzoek" : "Overslaan"}
            </Button>
          )}
        </div>
      )}
      {queue.length === 0 ? (
        <p className="text-sm text-slate-500">De wachtrij is leeg.</p>
      ) : (
        <ol className="flex flex-col gap-1" data-testid="mr-waiting">
          {waiting.map((item, i) => {
            const link = spotifyTrackUrl(item.trackId);
            return (
              <li key={item.id} className="flex items-center gap-2 rounded-xl px-2 py-1.5 hover:bg-white/5" data-status={item.status}>
                <div className="flex flex-col">
                  <IconButton label="Hoger" disabled={i === 0} onClick={() => actions.move(item, -1)}>
                    <ArrowUp size={12} aria-hidden="true" />
                  </IconButton>
                  <IconButton label="Lager" disabled={i === waiting.length - 1} onClick={() => actions.move(item, 1)}>
                    <ArrowDown size={12} aria-hidden="true" />
                  </IconButton>
                </div>
                <span className="w-6 text-center font-mono text-sm text-slate-400" data-testid="mr-position">
                  {positions[i]}
                </span>
                <Art url={item.artworkUrl} />
                <div className="min-w-0 flex-1">
                  <p className="truncate text-sm text-slate-100">{titleLine(item)}</p>
                  <p className={isPending(item) ? "truncate text-xs text-amber-300" : "truncate text-xs text-slate-500"}>{queueTag(item)}</p>
                </div>
                {link && (
                  <a
                    href={link}
                    target="_blank"
                    rel="noreferrer noopener"
                    className={ICON_BUTTON}
                    title="Openen in Spotify"
                    aria-label="Openen in Spotify"
                    onClick={(e) => {
                      e.preventDefault();
                      void openUrl(link).catch(() => undefined);
                    }}
                  >
                    <ExternalLink size={14} aria-hidden="true" />
                  </a>
                )}
                {item.durationMs > 0 && <span className="w-12 text-right font-mono text-xs text-slate-400">{formatTrackTime(item.durationMs)}</span>}
                {isPending(item) && (
                  <IconButton label="Goedkeuren" onClick={() => actions.approve(item)}>
                    <Check size={14} aria-hidden="true" />
                  </IconButton>
                )}
                <IconButton label="Weghalen" onClick={() => actions.remove(item)}>
                  <Trash2 size={14} aria-hidden="true" />
                </IconButton>
              </li>
            );
          })}
        </ol>
      )}
      <div className="mt-4 flex flex-wrap items-center gap-2">
        <Input
          className="min-w-[16rem] flex-1"
          placeholder={route === "MANUAL" ? "Zelf toevoegen: Spotify-link" : "Zelf toevoegen: Spotify-link of artiest - titel"}
          aria-label="Zelf toevoegen"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") add();
          }}
        />
        {route === "MANUAL" && (
          <Button variant="secondary" disabled={!queue.some((item) => !isPending(item))} onClick={actions.skip}>
            Volgende
          </Button>
        )}
        <Button disabled={query.trim() === ""} onClick={add}>
          Toevoegen
        </Button>
        <Button variant="danger" disabled={queue.length === 0} onClick={actions.clear}>
          Leegmaken
        </Button>
      </div>
    </Section>
  );
}
