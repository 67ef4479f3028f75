// Timeline, times and ring: drawn once by React, then moved by writing to their nodes every
// animation frame, so playback causes no render.
import { useLayoutEffect, useMemo, useRef, type CSSProperties } from "react";
import { formatTrackTime } from "../../schemas/song-text";
import { mixColor, resolveColor, withAlpha } from "./colors";
import { fillBox, useRenderContext } from "./context";
import { fontStack } from "../elements/widget";
import { bool, durationOf, liveProgressMs, num, str, text, useLatest, useTrackProgress, type Props } from "./track";

const WAVE_CELLS = 60;
const KNOB_SHADOW = "0 0 6px rgba(0,0,0,.5)";

/** Height of wave cell i in percent of the box: a fixed, uneven profile. */
export const waveCellHeight = (i: number) => 25 + Math.abs(Math.sin(1.3 * i) * Math.cos(0.37 * i)) * 75;

export function TimelineView({ p }: { p: Props }) {
  const { track } = useRenderContext();
  if (durationOf(track) <= 0) return null;
  const style = str(p, "style", "line");
  return style === "seg" || style === "dots" || style === "wave" ? (
    <CellTimeline p={p} style={style} />
  ) : (
    <LineTimeline p={p} />
  );
}

function timelineLook(p: Props, ctx: ReturnType<typeof useRenderContext>) {
  const mode = str(p, "color", "accent");
  const color = resolveColor(mode, p.cc, ctx);
  return {
    grad: mode === "grad",
    color,
    empty: str(p, "empty", "#ffffff22"),
    glow: bool(p, "glow") || str(p, "style", "line") === "glowline",
    rtl: str(p, "dir", "ltr") === "rtl",
    thick: Math.max(0, num(p, "thick", 6)),
    radius: num(p, "radius", 99),
  };
}

const glowOf = (color: string) => `0 0 10px ${withAlpha(color, 0.9)}`;

function LineTimeline({ p }: { p: Props }) {
  const ctx = useRenderContext();
  const look = timelineLook(p, ctx);
  const bar = useRef<HTMLDivElement>(null);
  const knobRef = useRef<HTMLDivElement>(null);
  const last = useRef("");
  useTrackProgress(ctx.track, ctx.still, (fraction) => {
    const pct = `${(fraction * 100).toFixed(3)}%`;
    if (pct === last.current) return;
    last.current = pct;
    if (bar.current) bar.current.style.width = pct;
    if (knobRef.current) knobRef.current.style[look.rtl ? "right" : "left"] = pct;
  });
  const knob = str(p, "knob", "round");
  const knobSize = Math.max(0, num(p, "knobSize", 12));
  const side = look.rtl ? "right" : "left";
  const fill = look.grad ? `linear-gradient(${look.rtl ? 270 : 90}deg, ${ctx.accent}, ${ctx.accent2})` : look.color;
  const knobStyle: CSSProperties = {
    position: "absolute",
    top: "50%",
    [side]: last.current || "0%",
    transform: `translate(${look.rtl ? "50%" : "-50%"}, -50%)`,
    boxShadow: KNOB_SHADOW,
    background: "#ffffff",
  };
  return (
    <div style={{ ...fillBox, display: "flex", alignItems: "center" }}>
      <div style={{ position: "relative", width: "100%", height: look.thick }}>
        <div style={{ position: "absolute", inset: 0, borderRadius: look.radius, background: look.empty, overflow: "hidden" }} />
        <div
          ref={bar}
          style={{
            position: "absolute",
            top: 0,
            bottom: 0,
            [side]: 0,
            width: last.current || "0%",
            borderRadius: look.radius,
            background: fill,
            boxShadow: look.glow ? glowOf(look.color) : undefined,
          }}
        />
        {knob === "round" || knob === "cover" ? (
          <div ref={knobRef} style={{ ...knobStyle, width: knobSize, height: knobSize, borderRadius: "50%", overflow: "hidden", boxSizing: "border-box", border: knob === "cover" ? "2px solid #ffffff" : undefined }}>
            {knob === "cover" && text(ctx.track.artworkUrl) && (
              <img src={text(ctx.track.artworkUrl)} alt="" draggable={false} style={{ width: "100%", height: "100%", objectFit: "cover", display: "block" }} />
            )}
          </div>
        ) : knob === "bar" ? (
          <div ref={knobRef} style={{ ...knobStyle, width: 3, height: knobSize * 1.6, borderRadius: 2 }} />
        ) : null}
      </div>
    </div>
  );
}

function CellTimeline({ p, style }: { p: Props; style: "seg" | "dots" | "wave" }) {
  const ctx = useRenderContext();
  const look = timelineLook(p, ctx);
  const count = style === "wave" ? WAVE_CELLS : Math.min(400, Math.max(1, Math.round(num(p, "segments", 24))));
  const cells = useRef<Array<HTMLDivElement | null>>([]);
  const painted = useRef<string[]>([]);
  // The filled colour of cell k (counted from the start side).
  const colors = useMemo(
    () => Array.from({ length: count }, (_, k) => (look.grad ? mixColor(ctx.accent, ctx.accent2, k / count) : look.color)),
    [count, look.grad, look.color, ctx.accent, ctx.accent2],
  );
  const lastFraction = useRef(0);
  const paint = (fraction: number) => {
    lastFraction.current = fraction;
    for (let i = 0; i < count; i++) {
      const k = look.rtl ? count - 1 - i : i;
      const filled = k / count < fraction;
      const color = filled ? colors[k] : look.empty;
      if (painted.current[i] === color) continue;
      painted.current[i] = color;
      const cell = cells.current[i];
      if (!cell) continue;
      cell.style.background = color;
      cell.style.boxShadow = filled && look.glow ? glowOf(color) : "none";
    }
  };
  useTrackProgress(ctx.track, ctx.still, paint);
  const latestPaint = useLatest(paint);
  // A new colour while nothing moves (paused, still) is painted at once.
  useLayoutEffect(() => latestPaint.current(lastFraction.current), [colors, look.empty, look.glow, latestPaint]);
  const dots = style === "dots";
  const gap = dots ? Math.max(2, look.thick * 0.6) : 2;
  return (
    <div style={{ ...fillBox, display: "flex", alignItems: "center", justifyContent: dots ? "space-between" : undefined, gap }}>
      {Array.from({ length: count }, (_, i) => (
        <div
          key={i}
          ref={(el) => {
            cells.current[i] = el;
          }}
          style={{
            flex: dots ? "none" : "1 1 0",
            minWidth: 0,
            width: dots ? look.thick : undefined,
            height: style === "wave" ? `${waveCellHeight(i)}%` : look.thick,
            borderRadius: dots ? "50%" : Math.min(look.radius, 3),
            background: painted.current[i] ?? look.empty,
          }}
        />
      ))}
    </div>
  );
}

function timesText(format: string, ms: number, duration: number): [string, string | null] {
  const e = formatTrackTime(ms);
  switch (format) {
    case "remain":
      return [`\u2212${formatTrackTime(duration - ms)}`, null];
    case "elapsed":
      return [e, null];
    case "pct":
      return [`${Math.round(Math.min(1, ms / duration) * 100)}%`, null];
    default:
      return [e, formatTrackTime(duration)];
  }
}

export function TimesView({ p }: { p: Props }) {
  const ctx = useRenderContext();
  const duration = durationOf(ctx.track);
  const first = useRef<HTMLSpanElement>(null);
  const second = useRef<HTMLSpanElement>(null);
  const shownSecond = useRef<number | null>(null);
  const format = str(p, "format", "both");
  const layout = str(p, "layout", "split");
  const split = layout === "split" && (format === "both" || !["remain", "elapsed", "pct"].includes(format));
  const lastMs = useRef(liveProgressMs(ctx.track));
  const paint = (ms: number) => {
    lastMs.current = ms;
    const second_ = Math.floor(ms / 1000);
    if (second_ === shownSecond.current || duration <= 0) return;
    shownSecond.current = second_;
    const [a, b] = timesText(format, ms, duration);
    if (split) {
      if (first.current) first.current.textContent = a;
      if (second.current) second.current.textContent = b;
    } else if (first.current) first.current.textContent = b === null ? a : `${a} / ${b}`;
  };
  useTrackProgress(ctx.track, ctx.still, (_, ms) => paint(ms));
  const latestPaint = useLatest(paint);
  // Another format or layout rewrites the text now, not at the next second.
  useLayoutEffect(() => {
    shownSecond.current = null;
    latestPaint.current(lastMs.current);
  }, [format, split, duration, latestPaint]);
  if (duration <= 0) return null;
  const font = str(p, "font", "", true) || ctx.font;
  return (
    <div
      style={{
        ...fillBox,
        display: "flex",
        alignItems: "center",
        justifyContent: split ? "space-between" : layout === "right" ? "flex-end" : "flex-start",
        whiteSpace: "nowrap",
        fontFamily: fontStack(font, "ui-monospace", "monospace"),
        fontSize: num(p, "size", 12),
        fontWeight: num(p, "weight", 500),
        color: resolveColor(str(p, "color", "custom"), p.cc ?? "#a1a1aa", ctx),
        fontVariantNumeric: "tabular-nums",
        lineHeight: 1.2,
      }}
    >
      <span ref={first} />
      {split && <span ref={second} />}
    </div>
  );
}

export function RingView({ p }: { p: Props }) {
  const ctx = useRenderContext();
  const progress = useRef<SVGCircleElement>(null);
  const shown = useRef(-1);
  const circumference = 2 * Math.PI * 45;
  useTrackProgress(ctx.track, ctx.still, (fraction) => {
    if (fraction === shown.current || !progress.current) return;
    shown.current = fraction;
    progress.current.style.strokeDashoffset = String(circumference * (1 - fraction));
    // A round cap would leave a dot at zero length.
    progress.current.style.visibility = fraction > 0 ? "visible" : "hidden";
  });
  const thick = num(p, "thick", 6);
  const cap = str(p, "cap", "round") === "butt" ? "butt" : "round";
  return (
    <svg viewBox="0 0 100 100" style={{ ...fillBox, width: "100%", height: "100%", transform: "rotate(-90deg)", overflow: "visible" }}>
      <circle cx={50} cy={50} r={45} fill="none" stroke={str(p, "empty", "#ffffff22")} strokeWidth={thick} />
      <circle
        ref={progress}
        cx={50}
        cy={50}
        r={45}
        fill="none"
        stroke={resolveColor(str(p, "color", "accent"), p.cc, ctx)}
        strokeWidth={thick}
        strokeLinecap={cap}
        strokeDasharray={circumference}
        style={{ strokeDashoffset: circumference, visibility: "hidden" }}
      />
    </svg>
  );
}
