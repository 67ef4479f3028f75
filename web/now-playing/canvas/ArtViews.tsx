// The background and the album art.
import { Music } from "lucide-react";
import type { CSSProperties } from "react";
import { withAlpha } from "./colors";
import { fillBox, useRenderContext } from "./context";
import { num, str, text, type Props } from "./track";

const img: CSSProperties = { display: "block", width: "100%", height: "100%", objectFit: "cover" };

function backgroundFill(p: Props, s: number, cover: string): string {
  const angle = num(p, "angle", 135);
  const gradient = (a: string, b: string) => `linear-gradient(${angle}deg, ${withAlpha(a, s)}, ${withAlpha(b, s)})`;
  switch (str(p, "fill", "solid")) {
    case "solid":
      return withAlpha(str(p, "c1", "#0a0d16", true), s);
    case "grad":
      return gradient(str(p, "c1", "#0a0d16", true), str(p, "c2", "#1b2a6b", true));
    case "covercol":
      return gradient(cover, "#0a0d16");
    default:
      return "transparent";
  }
}

export function BackgroundView({ p }: { p: Props }) {
  const { track, coverColor, accent } = useRenderContext();
  const s = num(p, "opacity", 85) / 100;
  const fill = str(p, "fill", "solid");
  const bw = num(p, "bw", 0);
  const blur = num(p, "blur", 0);
  const shadow = { soft: "0 10px 30px rgba(0,0,0,.4)", strong: "0 20px 50px rgba(0,0,0,.7)", glow: `0 0 40px ${withAlpha(accent, 0.45)}` }[
    str(p, "shadow", "none")
  ];
  const art = text(track.artworkUrl);
  return (
    <div
      style={{
        ...fillBox,
        overflow: "hidden",
        borderRadius: num(p, "radius", 18),
        background: backgroundFill(p, s, coverColor),
        boxShadow: shadow,
        border: `${bw}px solid ${str(p, "bc", "transparent")}`,
        backdropFilter: blur > 0 ? `blur(${blur}px)` : undefined,
        WebkitBackdropFilter: blur > 0 ? `blur(${blur}px)` : undefined,
      }}
    >
      {fill === "cover" && (
        <>
          {art && (
            <img
              src={art}
              alt=""
              draggable={false}
              style={{
                ...img,
                position: "absolute",
                left: "-20%",
                top: "-20%",
                width: "140%",
                height: "140%",
                filter: `blur(${num(p, "coverBlur", 30)}px) saturate(1.3)`,
              }}
            />
          )}
          <div style={{ position: "absolute", inset: 0, background: `rgba(10,13,22,${0.35 + s * 0.5})` }} />
        </>
      )}
    </div>
  );
}

export function CoverView({ p, w, h }: { p: Props; w: number; h: number }) {
  const { track, coverColor, still } = useRenderContext();
  const art = text(track.artworkUrl);
  const shape = str(p, "shape", "square");
  const spin = str(p, "spin", "off");
  const fallback = str(p, "fallback", "note");
  if (!art && fallback === "hide") return null;

  const spinning = spin !== "off" && track.isPlaying && !still;
  const animation = spinning ? `np-spin ${spin === "fast" ? 4 : 10}s linear infinite` : undefined;
  const shadow = { soft: "0 8px 24px rgba(0,0,0,.45)", glow: `0 0 30px ${withAlpha(coverColor, 0.6)}` }[str(p, "shadow", "none")];
  const note = Math.min(w, h) * 0.4;
  const picture = (round: boolean) =>
    art ? (
      <img src={art} alt="" draggable={false} style={{ ...img, borderRadius: round ? "50%" : undefined }} />
    ) : (
      <div style={{ width: "100%", height: "100%", background: "#242a3b", borderRadius: round ? "50%" : undefined, display: "flex", alignItems: "center", justifyContent: "center" }}>
        <Music size={note} color="#8b93a7" strokeWidth={1.75} aria-hidden />
      </div>
    );

  if (shape === "vinyl") {
    return (
      <div
        style={{
          ...fillBox,
          borderRadius: "50%",
          background: "repeating-radial-gradient(circle, #111 0 2px, #1d1d1d 2px 4px)",
          boxShadow: shadow,
          animation,
        }}
      >
        <div style={{ position: "absolute", inset: "28%", borderRadius: "50%", overflow: "hidden" }}>{picture(true)}</div>
        <div style={{ position: "absolute", inset: "47%", borderRadius: "50%", background: "#0a0d16" }} />
      </div>
    );
  }

  const radius = shape === "square" ? num(p, "radius", 12) : "50%";
  const bw = num(p, "bw", 0);
  return (
    <>
      <div
        style={{
          ...fillBox,
          overflow: "hidden",
          borderRadius: radius,
          border: bw > 0 ? `${bw}px solid ${str(p, "bc", "#ffffff")}` : undefined,
          boxShadow: shadow,
          animation,
        }}
      >
        {picture(false)}
      </div>
      {p.reflect === true && (
        <div
          style={{
            position: "absolute",
            left: 0,
            right: 0,
            top: "calc(100% + 4px)",
            height: "35%",
            overflow: "hidden",
            opacity: 0.25,
            WebkitMaskImage: "linear-gradient(to bottom, black, transparent)",
            maskImage: "linear-gradient(to bottom, black, transparent)",
          }}
        >
          {/* The whole picture turned upside down; the reflection shows its lower part. */}
          <div style={{ height: `${100 / 0.35}%`, transform: "scaleY(-1)", borderRadius: radius, overflow: "hidden" }}>{picture(false)}</div>
        </div>
      )}
    </>
  );
}
