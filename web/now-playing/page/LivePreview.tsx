import clsx from "clsx";
import { useMemo, useState } from "react";
import type { NowPlayingConfig } from "../../schemas/now-playing-config";
import { loadObsSettings } from "../../shell/obs";
import { Card } from "../../shell/ui";
import { NowPlayingCanvas, type AudioLevelSource, type NowPlayingTrack } from "./canvas";
import { ChatReplyPreview } from "./ChatReplyPreview";
import { sampleTracks, type SampleTrack } from "./samples";

const CHOICES: Array<{ id: "live" | SampleTrack["id"]; label: string }> = [
  { id: "live", label: "Nu" },
  { id: "long", label: "Lange titel" },
  { id: "nocover", label: "Geen hoes" },
  { id: "yt", label: "Desktop-app" },
];

export const CHECKERED = {
  backgroundColor: "#1a1d27",
  backgroundImage:
    "linear-gradient(45deg, #262a36 25%, transparent 25%), linear-gradient(-45deg, #262a36 25%, transparent 25%), linear-gradient(45deg, transparent 75%, #262a36 75%), linear-gradient(-45deg, transparent 75%, #262a36 75%)",
  backgroundSize: "20px 20px",
  backgroundPosition: "0 0, 0 10px, 10px -10px, -10px 0",
};

const sample = (id: SampleTrack["id"]) => sampleTracks.find((s) => s.id === id)!.track;

/** The OBS connection every preview listens to for the soundwave; a new one when its address or input changes. */
export function useAudioSource({ obsWsUrl, obsAudioInput }: NowPlayingConfig): AudioLevelSource {
  return useMemo(() => ({ url: obsWsUrl || "ws://127.0.0.1:4455", password: loadObsSettings().password, input: obsAudioInput }), [obsWsUrl, obsAudioInput]);
}

/** The side column: the design as it shows on stream, and the chat answer. */
export function LivePreview({ config, live }: { config: NowPlayingConfig; live: NowPlayingTrack | null }) {
  const [choice, setChoice] = useState<(typeof CHOICES)[number]["id"]>("live");
  const showsLive = choice === "live" && live !== null;
  const track = showsLive ? live : choice === "live" ? sampleTracks[0].track : sample(choice);
  const audio = useAudioSource(config);
  let caption = showsLive
    ? "Dit staat nu echt op stream."
    : choice === "live"
      ? "Er speelt nu niets — dit is een voorbeeld."
      : "Voorbeeld: zo ziet het eruit in deze situatie.";
  if (config.hiddenOnStream) caption += " Momenteel verborgen op stream.";

  return (
    <aside className="flex w-[380px] shrink-0 flex-col gap-4" data-testid="np-side">
      <Card className="flex flex-col gap-3">
        <h3 className="text-sm font-semibold text-white">Live voorbeeld</h3>
        <div className="flex flex-wrap gap-1" role="radiogroup" aria-label="Live voorbeeld">
          {CHOICES.map((c) => (
            <button
              key={c.id}
              type="button"
              role="radio"
              aria-checked={choice === c.id}
              onClick={() => setChoice(c.id)}
              className={clsx(
                "rounded-lg px-2.5 py-1 text-xs font-medium transition-colors",
                choice === c.id ? "bg-brand-500 text-white" : "bg-white/5 text-slate-300 hover:bg-white/10",
              )}
            >
              {c.label}
            </button>
          ))}
        </div>
        <div className="relative flex h-[260px] w-[340px] items-center justify-center overflow-hidden rounded-xl" style={CHECKERED} data-testid="np-preview-box">
          <span className="absolute left-2 top-1.5 text-[10px] font-semibold uppercase tracking-wider text-slate-500">OBS-voorbeeld</span>
          <NowPlayingCanvas layout={config.layout} track={track} boxWidth={340} boxHeight={260} audio={audio} />
        </div>
        <p className="text-xs text-slate-400" data-testid="np-preview-caption">
          {caption}
        </p>
      </Card>
      <ChatReplyPreview config={config} track={live ?? sampleTracks[0].track} />
    </aside>
  );
}
