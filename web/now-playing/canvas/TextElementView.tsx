// Text elements: the track's title, artist, album, source, requester, next title or a template,
// with the overflow modes scroll (marquee), ellipsis, two lines and shrink.
import { useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import type { NpElementType } from "../../schemas/now-playing-design";
import { fillSongTemplate, formatTrackTime } from "../../schemas/song-text";
import { useWebFont } from "../fonts";
import { fontStack } from "../elements/widget";
import { resolveColor, withAlpha } from "./colors";
import { useRenderContext, type RenderContext } from "./context";
import { bool, durationOf, num, str, text, type Props } from "./track";

export function sourceLabel(track: RenderContext["track"]): string {
  const label =
    text(track.sourceLabel) || (track.source === "SPOTIFY" ? "Spotify" : track.source === "MANUAL" ? "Handmatig" : "Nu aan het spelen");
  return track.isPlaying ? label : `${label} · gepauzeerd`;
}

/** The text an element shows for the track, before its prefix. */
export function elementText(type: NpElementType, p: Props, track: RenderContext["track"]): string {
  switch (type) {
    case "title":
      return text(track.title);
    case "artist":
      return text(track.artist);
    case "album":
      return text(track.album);
    case "requester":
      return text(track.requestedBy);
    case "next":
      return text(track.next?.title);
    case "source":
      return sourceLabel(track);
    case "text": {
      const duration = durationOf(track);
      return fillSongTemplate(str(p, "tpl", ""), {
        title: text(track.title),
        artist: text(track.artist),
        album: text(track.album),
        requester: text(track.requestedBy),
        duration: duration > 0 ? formatTrackTime(duration) : "",
      });
    }
    default:
      return "";
  }
}

const SHADOW = "0 2px 8px rgba(0,0,0,.85)";
const EDGE_MASK = "linear-gradient(90deg, transparent, black 4%, black 92%, transparent)";
const JUSTIFY = { left: "flex-start", center: "center", right: "flex-end" } as const;

export function TextElementView({ type, p }: { type: NpElementType; p: Props }) {
  const ctx = useRenderContext();
  const { track, still } = ctx;
  const raw = elementText(type, p, track);
  const content = raw ? str(p, "prefix", "") + raw : "";

  const font = str(p, "font", "", true) || ctx.font;
  useWebFont(font);
  const size = Math.max(1, num(p, "size", 16));
  const weight = num(p, "weight", 600);
  const ls = num(p, "ls", 0);
  const upper = bool(p, "upper");
  const italic = bool(p, "italic");
  const overflowMode = str(p, "overflow", "ellipsis");
  const mode = str(p, "color", "white");
  const grad = mode === "grad";
  const color = resolveColor(mode, p.cc, ctx);
  const alignValue = str(p, "align", "left");
  const align = alignValue === "center" || alignValue === "right" ? alignValue : "left";

  const boxRef = useRef<HTMLDivElement>(null);
  const measureRef = useRef<HTMLSpanElement>(null);
  const [fit, setFit] = useState({ overflows: false, ratio: 1 });
  useLayoutEffect(() => {
    const measure = () => {
      const box = boxRef.current;
      const probe = measureRef.current;
      if (!box || !probe) return;
      const natural = probe.offsetWidth;
      const room = box.clientWidth;
      const overflows = natural > room + 1;
      const ratio = overflows && natural > 0 ? Math.max(0.45, room / natural) : 1;
      setFit((f) => (f.overflows === overflows && f.ratio === ratio ? f : { overflows, ratio }));
    };
    measure();
    const fonts = typeof document !== "undefined" ? document.fonts : undefined;
    if (!fonts) return;
    let live = true;
    fonts.ready.then(() => live && measure());
    // Web fonts arrive after the first layout; their widths differ from the fallback's.
    fonts.addEventListener?.("loadingdone", measure);
    return () => {
      live = false;
      fonts.removeEventListener?.("loadingdone", measure);
    };
  }, [content, font, size, weight, ls, upper, italic]);

  if (!content) return null;

  const scrolling = overflowMode === "scroll" && fit.overflows && !still;
  const fontSize = overflowMode === "shrink" && fit.overflows ? size * fit.ratio : size;
  const typeface: CSSProperties = {
    fontFamily: fontStack(font, "Inter", "system-ui", "sans-serif"),
    fontWeight: weight,
    fontStyle: italic ? "italic" : "normal",
    letterSpacing: `${ls}px`,
    textTransform: upper ? "uppercase" : "none",
    lineHeight: 1.2,
  };
  const paint: CSSProperties = grad
    ? {
        backgroundImage: `linear-gradient(90deg, ${ctx.accent}, ${ctx.accent2})`,
        WebkitBackgroundClip: "text",
        backgroundClip: "text",
        color: "transparent",
        // A text shadow would cover the gradient clipped to the glyphs.
        filter: bool(p, "tshadow") ? `drop-shadow(${SHADOW})` : undefined,
      }
    : { color, textShadow: bool(p, "tshadow") ? SHADOW : undefined };

  const lines: CSSProperties =
    overflowMode === "two"
      ? { display: "-webkit-box", WebkitBoxOrient: "vertical", WebkitLineClamp: 2, overflow: "hidden", overflowWrap: "anywhere" }
      : { whiteSpace: "nowrap", overflow: "hidden", textOverflow: overflowMode === "shrink" ? "clip" : "ellipsis" };
  const pill = bool(p, "pill");
  const pillStyle: CSSProperties = pill
    ? { padding: "0.15em 0.7em", border: `1px solid ${withAlpha(color, 0.4)}`, background: withAlpha(color, 0.1), borderRadius: 999 }
    : {};

  const eq = type === "source" && bool(p, "eq") && track.isPlaying;
  return (
    <div
      ref={boxRef}
      style={{
        position: "absolute",
        inset: 0,
        display: "flex",
        alignItems: "center",
        justifyContent: scrolling ? "flex-start" : JUSTIFY[align],
        textAlign: align,
        overflow: "hidden",
        fontSize,
        ...typeface,
        WebkitMaskImage: scrolling ? EDGE_MASK : undefined,
        maskImage: scrolling ? EDGE_MASK : undefined,
      }}
    >
      <span ref={measureRef} aria-hidden style={{ ...typeface, fontSize: size, position: "absolute", visibility: "hidden", whiteSpace: "nowrap", left: 0, top: 0 }}>
        {content}
      </span>
      {eq && <Equalizer size={size} color={grad ? ctx.accent : color} />}
      {scrolling ? (
        <div
          style={{
            display: "flex",
            flex: "none",
            whiteSpace: "nowrap",
            animation: `np-marquee ${Math.max(8, content.length / 2.5)}s linear infinite`,
          }}
        >
          {[0, 1].map((i) => (
            <span key={i} style={{ display: "flex" }}>
              <span style={paint}>{content}</span>
              <span style={{ ...paint, padding: "0 1.5em" }}>•</span>
            </span>
          ))}
        </div>
      ) : (
        <span style={{ minWidth: 0, maxWidth: "100%", boxSizing: "border-box", ...lines, ...paint, ...pillStyle }}>{content}</span>
      )}
    </div>
  );
}

function Equalizer({ size, color }: { size: number; color: string }) {
  const width = Math.max(2, size * 0.16);
  return (
    <span aria-hidden style={{ display: "flex", flex: "none", alignItems: "flex-end", gap: 2, height: size * 0.8, marginRight: 6 }}>
      {[0, 0.25, 0.5].map((delay) => (
        <span
          key={delay}
          style={{
            width,
            height: "100%",
            background: color,
            borderRadius: 1,
            transformOrigin: "bottom",
            animation: `np-eq .9s ease-in-out ${delay}s infinite`,
          }}
        />
      ))}
    </span>
  );
}
