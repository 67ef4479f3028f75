import { useContext, useEffect, useRef } from "react";
import {
  browserSourceWidgetSchema,
  colorWidgetSchema,
  imageWidgetSchema,
  soundWidgetSchema,
  videoWidgetSchema,
} from "../../schemas/widgets";
import { OverlayLiveContext } from "./live";
import { fillBox, labelBox, useWidgetSettings, type ViewWidget } from "./widget";
import { WidgetPlaceholder } from "./WidgetPlaceholder";

type Props = { widget: ViewWidget };

export function ColorWidgetView({ widget }: Props) {
  const s = useWidgetSettings(colorWidgetSchema, widget.settings);
  return <div style={{ ...fillBox, background: s.color }} />;
}

export function BrowserSourceWidgetView({ widget }: Props) {
  const s = useWidgetSettings(browserSourceWidgetSchema, widget.settings);
  const { live } = useContext(OverlayLiveContext);
  if (!s.url) return <WidgetPlaceholder label="Browserbron" />;
  return (
    <div style={{ ...fillBox, overflow: "hidden" }}>
      <iframe
        src={s.url}
        title={widget.name ?? ""}
        sandbox="allow-scripts allow-forms allow-popups"
        allow="autoplay"
        style={{
          border: 0,
          background: "transparent",
          width: `${100 / s.zoom}%`,
          height: `${100 / s.zoom}%`,
          transform: `scale(${s.zoom})`,
          transformOrigin: "0 0",
          // A preview shows the page but must not let clicks reach it.
          pointerEvents: live ? "auto" : "none",
        }}
      />
    </div>
  );
}

export function SoundWidgetView({ widget }: Props) {
  const s = useWidgetSettings(soundWidgetSchema, widget.settings);
  const { live } = useContext(OverlayLiveContext);
  const audio = useRef<HTMLAudioElement>(null);
  useEffect(() => {
    if (audio.current) audio.current.volume = s.volume;
  }, [s.volume, s.url, live]);
  useEffect(() => {
    // Autoplay may be refused outside OBS; the element then waits for the next play.
    audio.current?.play().catch(() => {});
  }, [s.url, live]);

  if (!live) {
    return (
      <div
        style={{
          ...labelBox,
          gap: 6,
          color: "rgba(255,255,255,0.7)",
          border: "2px dashed rgba(255,255,255,0.3)",
        }}
      >
        <span>♪</span>
        <span>{widget.name || "Geluid"}</span>
      </div>
    );
  }
  if (!s.url) return null;
  return <audio ref={audio} src={s.url} autoPlay loop={s.loop} />;
}

export function ImageWidgetView({ widget }: Props) {
  const s = useWidgetSettings(imageWidgetSchema, widget.settings);
  if (!s.url) return <WidgetPlaceholder label="Afbeelding" />;
  return <img src={s.url} alt="" draggable={false} style={{ ...fillBox, objectFit: s.fit, borderRadius: s.borderRadius }} />;
}

export function VideoWidgetView({ widget }: Props) {
  const s = useWidgetSettings(videoWidgetSchema, widget.settings);
  const video = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    // React does not keep the muted property in step with the attribute.
    if (video.current) video.current.muted = s.muted;
  }, [s.muted, s.url]);
  if (!s.url) return <WidgetPlaceholder label="Video" />;
  return (
    <video
      key={s.url}
      ref={video}
      src={s.url}
      autoPlay
      playsInline
      loop={s.loop}
      muted={s.muted}
      style={{ ...fillBox, objectFit: s.fit, borderRadius: s.borderRadius }}
    />
  );
}
