// Draws a now-playing design for one track: the live preview, the editor, the gallery thumbnails
// and the overlay widget all use this one component.
import { memo, useInsertionEffect, useMemo, useRef, type CSSProperties, type PointerEvent, type ReactNode } from "react";
import { npElementTypes, type NowPlayingDesign, type NowPlayingElement } from "../../schemas/now-playing-design";
import { useWebFont } from "../fonts";
import { useCoverColor } from "./colors";
import { RenderCtx, isElementVisible, type AudioLevelSource, type RenderContext } from "./context";
import { ElementView, hasChangeAnimation } from "./ElementView";
import { animationName, ensureNpStyles } from "./styles";
import { text, type NowPlayingTrack } from "./track";

export type NowPlayingEditor = {
  selectedId?: string | null;
  onElementPointerDown?: (event: PointerEvent<HTMLDivElement>, element: NowPlayingElement) => void;
  /** Show elements hidden by the track's state as faint ghosts. */
  ghostHidden?: boolean;
};

export type NowPlayingCanvasProps = {
  layout: NowPlayingDesign;
  track: NowPlayingTrack | null;
  boxWidth?: number;
  boxHeight?: number;
  audio?: AudioLevelSource | null;
  /** A new value re-creates every element, which replays the enter animations. */
  enterKey?: unknown;
  still?: boolean;
  editor?: NowPlayingEditor;
  children?: ReactNode;
  className?: string;
  style?: CSSProperties;
};

const EMPTY_TRACK: NowPlayingTrack = { isPlaying: false, title: "", artist: "", durationMs: 0, progressMs: 0, source: "", updatedAt: 0 };
// A canvas size that cannot be read draws at the size of the first built-in design.
const FALLBACK_CANVAS = { w: 560, h: 160 };

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const finite = (v: unknown, fallback: number, min = -Infinity, max = Infinity) =>
  typeof v === "number" && Number.isFinite(v) ? Math.min(max, Math.max(min, v)) : fallback;

function readElement(raw: unknown, i: number): NowPlayingElement | null {
  if (!isObject(raw) || !(npElementTypes as readonly unknown[]).includes(raw.type)) return null;
  return {
    id: typeof raw.id === "string" && raw.id ? raw.id : `el${i}`,
    type: raw.type as NowPlayingElement["type"],
    name: typeof raw.name === "string" ? raw.name : undefined,
    x: finite(raw.x, 0),
    y: finite(raw.y, 0),
    w: finite(raw.w, 1, 1),
    h: finite(raw.h, 1, 1),
    rot: finite(raw.rot, 0),
    opacity: finite(raw.opacity, 100, 0, 100),
    hidden: raw.hidden === true,
    locked: raw.locked === true,
    animIn: typeof raw.animIn === "string" ? raw.animIn : "fade",
    animChange: typeof raw.animChange === "string" ? raw.animChange : "fade",
    when: typeof raw.when === "string" ? raw.when : "always",
    p: isObject(raw.p) ? (raw.p as NowPlayingElement["p"]) : {},
  };
}

// An element read from the same object at the same place is the same element: only the boxes whose
// own data changed draw again (a drag changes one element of the design).
const readElements = new WeakMap<object, { i: number; element: NowPlayingElement | null }>();
function readElementOnce(raw: unknown, i: number): NowPlayingElement | null {
  if (!isObject(raw)) return null;
  const known = readElements.get(raw);
  if (known && known.i === i) return known.element;
  const element = readElement(raw, i);
  readElements.set(raw, { i, element });
  return element;
}

/** The design as far as it can be read: a design that fails its schema still draws what it can. */
function readDesign(layout: unknown): NowPlayingDesign {
  const d = isObject(layout) ? layout : {};
  const canvas = isObject(d.canvas) ? d.canvas : {};
  const list = Array.isArray(d.elements) ? d.elements : [];
  return {
    canvas: { w: finite(canvas.w, FALLBACK_CANVAS.w, 1), h: finite(canvas.h, FALLBACK_CANVAS.h, 1) },
    accent: typeof d.accent === "string" ? d.accent : "cover",
    accent2: typeof d.accent2 === "string" ? d.accent2 : "#ff8b5e",
    font: typeof d.font === "string" ? d.font : "Inter",
    elements: list.map(readElementOnce).filter((el): el is NowPlayingElement => el !== null),
  };
}

/** min of the given sides' ratios; a missing (or unusable) side does not count, and with neither the scale is 1. */
export function canvasScale(w: number, h: number, boxWidth?: number, boxHeight?: number): number {
  const ratios = [
    typeof boxWidth === "number" && Number.isFinite(boxWidth) && boxWidth > 0 ? boxWidth / w : Infinity,
    typeof boxHeight === "number" && Number.isFinite(boxHeight) && boxHeight > 0 ? boxHeight / h : Infinity,
  ];
  const scale = Math.min(...ratios);
  return Number.isFinite(scale) ? scale : 1;
}

export function NowPlayingCanvas({
  layout,
  track,
  boxWidth,
  boxHeight,
  audio = null,
  enterKey,
  still = false,
  editor,
  children,
  className,
  style,
}: NowPlayingCanvasProps) {
  useInsertionEffect(ensureNpStyles, []);
  const design = useMemo(() => readDesign(layout), [layout]);
  const shown = track ?? EMPTY_TRACK;
  const coverColor = useCoverColor(text(shown.artworkUrl) || null);
  const font = design.font || "Inter";
  useWebFont(font);

  // Any value may serve as the key; a generation number counts its changes.
  const generation = useRef({ key: enterKey, n: 0 });
  if (!Object.is(generation.current.key, enterKey)) generation.current = { key: enterKey, n: generation.current.n + 1 };
  const gen = generation.current.n;

  // Only what the views read: a moved element leaves the context, and so every other view, alone.
  const accent = design.accent === "cover" || !design.accent ? coverColor : design.accent;
  const accent2 = design.accent2 || "#ff8b5e";
  const ctx = useMemo<RenderContext>(
    () => ({ track: shown, coverColor, accent, accent2, font, still, audio }),
    [shown, coverColor, accent, accent2, font, still, audio],
  );

  const { w, h } = design.canvas;
  const scale = canvasScale(w, h, boxWidth, boxHeight);
  const changeKey = `${text(shown.title)}|${text(shown.artist)}`;

  return (
    <div className={className} style={{ position: "relative", width: w * scale, height: h * scale, ...style }}>
      <div
        className={still ? "np-still" : undefined}
        style={{ position: "absolute", left: 0, top: 0, width: w, height: h, transform: `scale(${scale})`, transformOrigin: "0 0" }}
      >
        <RenderCtx.Provider value={ctx}>
          {design.elements.map((el, i) => {
            const visible = isElementVisible(el, shown);
            const ghost = !visible && !!editor?.ghostHidden && !el.hidden;
            if (!visible && !ghost) return null;
            return (
              <ElementBox
                key={`${el.id}|${gen}`}
                element={el}
                index={i}
                ghost={ghost}
                still={still}
                changeKey={changeKey}
                editable={!!editor}
                onPointerDown={editor?.onElementPointerDown}
              />
            );
          })}
        </RenderCtx.Provider>
        {children}
      </div>
    </div>
  );
}

type BoxProps = {
  element: NowPlayingElement;
  index: number;
  ghost: boolean;
  still: boolean;
  changeKey: string;
  editable: boolean;
  onPointerDown?: NowPlayingEditor["onElementPointerDown"];
};

const fill: CSSProperties = { position: "absolute", inset: 0 };

// The element's own opacity and rotation stay on the outer box, the animations run on boxes
// inside it: an animation that ends at opacity 1 or transform none and keeps its end state
// would otherwise wipe them out.
const ElementBox = memo(function ElementBox({ element: el, index, ghost, still, changeKey, editable, onPointerDown }: BoxProps) {
  const enter = still ? null : animationName("np-in-", el.animIn);
  const change = still || !hasChangeAnimation(el.type) ? null : animationName("np-chg-", el.animChange);
  return (
    <div
      data-np-el={el.id}
      onPointerDown={editable ? (e) => onPointerDown?.(e, el) : undefined}
      style={{
        position: "absolute",
        left: el.x,
        top: el.y,
        width: el.w,
        height: el.h,
        opacity: (ghost ? 0.25 : 1) * (el.opacity / 100),
        transform: el.rot ? `rotate(${el.rot}deg)` : undefined,
        pointerEvents: editable ? "auto" : "none",
        cursor: editable ? (el.locked ? "default" : "move") : undefined,
      }}
    >
      <div style={{ ...fill, animation: enter ? `${enter} .6s cubic-bezier(.2,.8,.2,1) ${index * 0.05}s both` : undefined }}>
        {change ? (
          <div key={changeKey} style={{ ...fill, animation: `${change} .55s ease both` }}>
            <ElementView element={el} />
          </div>
        ) : (
          <ElementView element={el} />
        )}
      </div>
    </div>
  );
});
