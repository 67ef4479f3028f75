import type { NowPlayingElement, NpElementType } from "../../schemas/now-playing-design";
import { BackgroundView, CoverView } from "./ArtViews";
import { RingView, TimelineView, TimesView } from "./ProgressViews";
import { fillBox } from "./context";
import { SoundwaveView } from "./SoundwaveView";
import { TextElementView } from "./TextElementView";
import { num, str, type Props } from "./track";

const NO_CHANGE_ANIMATION: ReadonlySet<NpElementType> = new Set(["bg", "shape", "image", "wave", "timeline", "times", "ring"]);

/** Only text elements replay an animation when the track changes. */
export const hasChangeAnimation = (type: NpElementType) => !NO_CHANGE_ANIMATION.has(type);

export function ElementView({ element }: { element: NowPlayingElement }) {
  const p = element.p as Props;
  switch (element.type) {
    case "bg":
      return <BackgroundView p={p} />;
    case "cover":
      return <CoverView p={p} w={element.w} h={element.h} />;
    case "timeline":
      return <TimelineView p={p} />;
    case "times":
      return <TimesView p={p} />;
    case "wave":
      return <SoundwaveView p={p} w={element.w} h={element.h} />;
    case "ring":
      return <RingView p={p} />;
    case "image":
      return <ImageView p={p} />;
    case "shape":
      return <ShapeView p={p} />;
    default:
      return <TextElementView type={element.type} p={p} />;
  }
}

function ImageView({ p }: { p: Props }) {
  const url = str(p, "url", "");
  const radius = num(p, "radius", 0);
  if (!url) return <div style={{ ...fillBox, border: "1px dashed #5c6376", borderRadius: radius }} />;
  return (
    <img
      src={url}
      alt=""
      draggable={false}
      style={{ ...fillBox, width: "100%", height: "100%", objectFit: str(p, "fit", "contain") === "cover" ? "cover" : "contain", borderRadius: radius }}
    />
  );
}

function ShapeView({ p }: { p: Props }) {
  const bw = num(p, "bw", 0);
  return (
    <div
      style={{
        ...fillBox,
        background: str(p, "fill", "#ffffff14"),
        borderRadius: str(p, "kind", "rect") === "circle" ? "50%" : num(p, "radius", 6),
        border: bw > 0 ? `${bw}px solid ${str(p, "bc", "#ffffff")}` : undefined,
      }}
    />
  );
}
