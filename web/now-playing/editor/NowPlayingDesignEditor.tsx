import clsx from "clsx";
import { ArrowDown, ArrowUp, Eye, EyeOff, Lock, LockOpen, Magnet, Pause, Play, Plus, Redo2, Save, Undo2 } from "lucide-react";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { MAX_ELEMENTS, npElementLabels, npElementTypes, type NowPlayingDesign, type NowPlayingElement, type NpElementType } from "../../schemas/now-playing-design";
import { NowPlayingCanvas, type AudioLevelSource, type NowPlayingTrack } from "../canvas";
import { CHECKERED } from "../page/LivePreview";
import { sampleTracks, type SampleTrack } from "../page/samples";
import { Select } from "../../shell/ui";
import { CommitNumber } from "./controls";
import { DesignPanel } from "./DesignPanel";
import { ElementInspector } from "./ElementInspector";
import { elementIcons } from "./icons";
import {
  EMPTY_HISTORY,
  HANDLES,
  SNAP_SCREEN_PX,
  boxText,
  editorScale,
  keptInBounds,
  recorded,
  redone,
  resized,
  snapAxis,
  snapLines,
  undone,
  withDuplicate,
  withElement,
  withNewElement,
  withStacked,
  type Handle,
  type History,
  type Rect,
} from "./model";

export type NowPlayingDesignEditorProps = {
  guildId: string;
  layout: NowPlayingDesign;
  onChange: (design: NowPlayingDesign) => void;
  liveTrack: NowPlayingTrack | null;
  audio: AudioLevelSource | null;
  onSaveAsDesign: () => void;
};

type TestChoice = "live" | SampleTrack["id"];
type Guides = { v: number[]; h: number[] };
type Drag = {
  id: string;
  handle: Handle | null;
  startX: number;
  startY: number;
  start: Rect;
  scale: number;
  lines: { x: number[]; y: number[] };
  recorded: boolean;
};

const NO_GUIDES: Guides = { v: [], h: [] };
const GUIDE_COLOR = "#ff5fa8";
const FRAME_COLOR = "rgb(47 143 255)";
const HANDLE_PX = 10;
const HINT = "Klik een element om het te bewerken · sleep om te verplaatsen · Shift bij vergroten houdt de verhouding";

const HANDLE_AT: Record<Handle, [number, number]> = { nw: [0, 0], n: [50, 0], ne: [100, 0], e: [100, 50], se: [100, 100], s: [50, 100], sw: [0, 100], w: [0, 50] };

const isTyping = (target: EventTarget | null) =>
  target instanceof HTMLElement && (target.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName));

const elementName = (el: NowPlayingElement) => el.name || npElementLabels[el.type];

/** Edits the design on stream on a scaled canvas; every change goes to `onChange`. */
export function NowPlayingDesignEditor({ guildId, layout, onChange, liveTrack, audio, onSaveAsDesign }: NowPlayingDesignEditorProps) {
  // Handlers read the newest design and callbacks, so they stay the same across renders.
  const latest = useRef({ layout, onChange });
  latest.current = { layout, onChange };
  const [selectedId, setSelectedId] = useState<string | null>(() => layout.elements.find((e) => e.type === "title")?.id ?? null);
  const history = useRef<History>(EMPTY_HISTORY);
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const [snapping, setSnapping] = useState(true);
  // Until one is picked: the live track while there is one, else the first sample.
  const [picked, setPicked] = useState<TestChoice | null>(null);
  const choice: TestChoice = picked ?? (liveTrack ? "live" : "now");
  const [chosenAt, setChosenAt] = useState(() => Date.now());
  const [paused, setPaused] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [guides, setGuides] = useState<Guides>(NO_GUIDES);
  const [areaWidth, setAreaWidth] = useState(800);
  const [readout, setReadout] = useState<string | null>(null);
  const area = useRef<HTMLDivElement>(null);
  const drag = useRef<Drag | null>(null);

  const setHistory = (next: History) => {
    history.current = next;
    rerender();
  };
  const hand = useCallback((design: NowPlayingDesign) => {
    latest.current.layout = design;
    latest.current.onChange(design);
  }, []);
  const record = useCallback(
    (design: NowPlayingDesign) => {
      setHistory(recorded(history.current, latest.current.layout));
      hand(design);
    },
    [hand],
  );
  const undo = useCallback(() => {
    const r = undone(history.current, latest.current.layout);
    if (!r) return;
    setHistory(r.history);
    hand(r.design);
  }, [hand]);
  const redo = useCallback(() => {
    const r = redone(history.current, latest.current.layout);
    if (!r) return;
    setHistory(r.history);
    hand(r.design);
  }, [hand]);

  useLayoutEffect(() => {
    const el = area.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setAreaWidth(el.clientWidth));
    observer.observe(el);
    setAreaWidth(el.clientWidth);
    return () => observer.disconnect();
  }, []);

  // A very narrow area still draws the canvas, if small.
  const scale = Math.max(0.05, editorScale(areaWidth, layout.canvas.w));
  const selected = layout.elements.find((e) => e.id === selectedId) ?? null;
  // A design holds a limited number of elements; one more would not be saved.
  const full = layout.elements.length >= MAX_ELEMENTS;

  const add = (type: NpElementType) => {
    if (latest.current.layout.elements.length >= MAX_ELEMENTS) return;
    const { design, element } = withNewElement(latest.current.layout, type);
    record(design);
    setSelectedId(element.id);
    setMenuOpen(false);
  };
  const duplicate = useCallback(() => {
    if (!selectedId || latest.current.layout.elements.length >= MAX_ELEMENTS) return;
    const r = withDuplicate(latest.current.layout, selectedId);
    if (!r) return;
    record(r.design);
    setSelectedId(r.element.id);
  }, [record, selectedId]);
  const remove = useCallback(() => {
    if (!selectedId) return;
    const design = latest.current.layout;
    record({ ...design, elements: design.elements.filter((e) => e.id !== selectedId) });
    setSelectedId(null);
  }, [record, selectedId]);
  const stack = useCallback(
    (id: string, dir: 1 | -1) => {
      const next = withStacked(latest.current.layout, id, dir);
      if (next) record(next);
    },
    [record],
  );
  const changeElement = useCallback((el: NowPlayingElement) => record(withElement(latest.current.layout, el.id, () => el)), [record]);
  const flip = useCallback(
    (id: string, key: "locked" | "hidden") => record(withElement(latest.current.layout, id, (e) => ({ ...e, [key]: !e[key] }))),
    [record],
  );

  // Keys act on the editor only while no field has the focus.
  const keys = useRef<(e: KeyboardEvent) => void>(() => undefined);
  keys.current = (e) => {
    if (isTyping(e.target)) return;
    const mod = e.ctrlKey || e.metaKey;
    const key = e.key.toLowerCase();
    if (mod && key === "z") {
      e.preventDefault();
      if (e.shiftKey) redo();
      else undo();
      return;
    }
    if (mod && key === "y") {
      e.preventDefault();
      redo();
      return;
    }
    if (!selected) return;
    if (mod && key === "d") {
      e.preventDefault();
      duplicate();
    } else if (e.key === "Delete" || e.key === "Backspace") {
      e.preventDefault();
      remove();
    } else if (e.key === "Escape") {
      setSelectedId(null);
    } else if (e.key.startsWith("Arrow")) {
      e.preventDefault();
      if (selected.locked) return;
      const step = e.shiftKey ? 10 : 1;
      const [dx, dy] = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] }[e.key] ?? [0, 0];
      record(withElement(latest.current.layout, selected.id, (el) => keptInBounds({ ...el, x: el.x + dx, y: el.y + dy })));
    }
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => keys.current(e);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const snappingRef = useRef(snapping);
  snappingRef.current = snapping;

  const onMove = useCallback(
    (e: PointerEvent) => {
      const d = drag.current;
      if (!d) return;
      const dx = (e.clientX - d.startX) / d.scale;
      const dy = (e.clientY - d.startY) / d.scale;
      if (!d.recorded) {
        if (dx === 0 && dy === 0) return;
        // One undo step per drag, holding the design from before it.
        d.recorded = true;
        setHistory(recorded(history.current, latest.current.layout));
      }
      const snap = snappingRef.current;
      let box: Rect;
      if (d.handle) {
        box = keptInBounds(resized(d.start, d.handle, dx, dy, e.shiftKey, snap));
      } else {
        const threshold = SNAP_SCREEN_PX / d.scale;
        const sx = snapAxis(d.start.x + dx, d.start.w, d.lines.x, threshold, snap);
        const sy = snapAxis(d.start.y + dy, d.start.h, d.lines.y, threshold, snap);
        box = keptInBounds({ ...d.start, x: sx.pos, y: sy.pos });
        setGuides({ v: sx.guide === null ? [] : [sx.guide], h: sy.guide === null ? [] : [sy.guide] });
      }
      hand(withElement(latest.current.layout, d.id, (el) => ({ ...el, ...box })));
      setReadout(boxText(box));
    },
    [hand],
  );
  const onUp = useCallback(() => {
    drag.current = null;
    setGuides(NO_GUIDES);
    setReadout(null);
    window.removeEventListener("pointermove", onMove);
    window.removeEventListener("pointerup", onUp);
    window.removeEventListener("pointercancel", onUp);
  }, [onMove]);
  useEffect(() => onUp, [onUp]);

  const startDrag = (e: ReactPointerEvent, el: NowPlayingElement, handle: Handle | null) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const design = latest.current.layout;
    drag.current = {
      id: el.id,
      handle,
      startX: e.clientX,
      startY: e.clientY,
      start: { x: el.x, y: el.y, w: el.w, h: el.h },
      scale,
      lines: handle ? { x: [], y: [] } : { x: snapLines(design, el.id, "x"), y: snapLines(design, el.id, "y") },
      recorded: false,
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    window.addEventListener("pointercancel", onUp);
  };

  const pointerDown = (e: ReactPointerEvent<HTMLDivElement>, el: NowPlayingElement) => {
    e.stopPropagation();
    setSelectedId(el.id);
    if (!el.locked) startDrag(e, el, null);
  };
  // One handler for the canvas's whole life: a new one would draw every element again.
  const latestPointerDown = useRef(pointerDown);
  latestPointerDown.current = pointerDown;
  const onElementPointerDown = useCallback((e: ReactPointerEvent<HTMLDivElement>, el: NowPlayingElement) => latestPointerDown.current(e, el), []);
  const editorHooks = useMemo(() => ({ selectedId, onElementPointerDown, ghostHidden: true }), [selectedId, onElementPointerDown]);

  const liveChoice = choice === "live" && liveTrack !== null;
  const testTrack = useMemo<NowPlayingTrack>(() => {
    if (liveChoice && liveTrack) return { ...liveTrack, isPlaying: liveTrack.isPlaying && !paused };
    const sample = sampleTracks.find((s) => s.id === (choice === "live" ? "now" : choice)) ?? sampleTracks[0];
    return { ...sample.track, isPlaying: !paused, updatedAt: chosenAt };
  }, [liveChoice, liveTrack, choice, paused, chosenAt]);

  const { w: cw, h: ch } = layout.canvas;
  const status = readout ?? (selected ? `${elementName(selected)} · ${boxText(selected)}` : HINT);
  const canvasSize = (key: "w" | "h", value: number) => {
    const design = latest.current.layout;
    record({ ...design, canvas: { ...design.canvas, [key]: value } });
  };

  return (
    <div className="flex flex-col gap-3" data-testid="np-editor">
      <div className="flex flex-wrap items-center gap-2 rounded-2xl border border-white/5 bg-surface-800/80 p-2" role="toolbar" aria-label="Editor">
        <div className="relative">
          <ToolButton onClick={() => setMenuOpen((o) => !o)} active={menuOpen} aria-expanded={menuOpen} disabled={full} title={full ? `Een ontwerp heeft hoogstens ${MAX_ELEMENTS} elementen` : undefined}>
            <Plus size={15} aria-hidden="true" />
            Element toevoegen
          </ToolButton>
          {menuOpen && (
            <div className="absolute left-0 top-full z-20 mt-1 grid w-[420px] grid-cols-3 gap-1 rounded-xl border border-white/10 bg-surface-900 p-2 shadow-xl" role="menu" data-testid="np-add-menu">
              {npElementTypes.map((type) => {
                const Icon = elementIcons[type];
                return (
                  <button key={type} type="button" role="menuitem" onClick={() => add(type)} className="flex items-center gap-2 rounded-lg px-2 py-1.5 text-left text-xs text-slate-200 hover:bg-white/10">
                    <Icon size={14} aria-hidden="true" />
                    {npElementLabels[type]}
                  </button>
                );
              })}
            </div>
          )}
        </div>
        <ToolButton onClick={undo} disabled={history.current.undo.length === 0} aria-label="Ongedaan maken (Ctrl+Z)" title="Ongedaan maken (Ctrl+Z)">
          <Undo2 size={15} aria-hidden="true" />
        </ToolButton>
        <ToolButton onClick={redo} disabled={history.current.redo.length === 0} aria-label="Opnieuw (Ctrl+Y)" title="Opnieuw (Ctrl+Y)">
          <Redo2 size={15} aria-hidden="true" />
        </ToolButton>
        <span className="flex items-center gap-1 text-xs text-slate-400">
          Canvas
          <CommitNumber label="Canvasbreedte" value={cw} min={80} max={3840} onCommit={(v) => canvasSize("w", v)} className="w-16" />×
          <CommitNumber label="Canvashoogte" value={ch} min={20} max={2160} onCommit={(v) => canvasSize("h", v)} className="w-16" />
          px
        </span>
        <ToolButton onClick={() => setSnapping((s) => !s)} active={snapping} aria-pressed={snapping}>
          <Magnet size={15} aria-hidden="true" />
          Uitlijnen
        </ToolButton>
        <label className="flex items-center gap-1 text-xs text-slate-400">
          Testen met
          <Select
            aria-label="Testen met"
            className="py-1 text-xs"
            value={liveChoice ? "live" : choice === "live" ? "now" : choice}
            onChange={(e) => {
              setPicked(e.target.value as TestChoice);
              setChosenAt(Date.now());
            }}
          >
            {liveTrack && <option value="live">{`Nu echt: ${liveTrack.title.slice(0, 30)}`}</option>}
            {sampleTracks.map((s) => (
              <option key={s.id} value={s.id}>
                {s.label}
              </option>
            ))}
          </Select>
        </label>
        <ToolButton onClick={() => setPaused((p) => !p)}>
          {paused ? <Play size={15} aria-hidden="true" /> : <Pause size={15} aria-hidden="true" />}
          {paused ? "Afspelen" : "Pauze"}
        </ToolButton>
        <ToolButton onClick={onSaveAsDesign} className="ml-auto">
          <Save size={15} aria-hidden="true" />
          Bewaren als ontwerp
        </ToolButton>
      </div>

      <div className="flex flex-col gap-3 xl:flex-row">
        <div className="min-w-0 flex-1">
          <div
            ref={area}
            className="flex min-h-[200px] items-center justify-center overflow-auto rounded-2xl border border-white/5 p-6"
            style={CHECKERED}
            onPointerDown={() => setSelectedId(null)}
            data-testid="np-canvas-area"
          >
            <div className="relative shrink-0" style={{ width: cw * scale, height: ch * scale, outline: "1px dashed rgba(255,255,255,.35)" }} data-testid="np-editor-canvas">
              <NowPlayingCanvas layout={layout} track={testTrack} boxWidth={cw * scale} audio={audio} editor={editorHooks} />
              <div className="pointer-events-none absolute inset-0">
                {guides.v.map((x) => (
                  <div key={`v${x}`} data-testid="np-guide-v" style={{ position: "absolute", left: x * scale, top: 0, bottom: 0, width: 1, background: GUIDE_COLOR }} />
                ))}
                {guides.h.map((y) => (
                  <div key={`h${y}`} data-testid="np-guide-h" style={{ position: "absolute", top: y * scale, left: 0, right: 0, height: 1, background: GUIDE_COLOR }} />
                ))}
                {selected && <SelectionFrame element={selected} scale={scale} onHandle={(e, handle) => {
                  e.stopPropagation();
                  startDrag(e, selected, handle);
                }} />}
              </div>
            </div>
          </div>
          <div className="mt-2 flex flex-wrap justify-between gap-2 text-xs text-slate-400">
            <span data-testid="np-editor-status" className="whitespace-pre">{status}</span>
            <span>{`Weergave ${Math.round(scale * 100)}% · in OBS ware grootte`}</span>
          </div>
        </div>

        <div className="flex w-full shrink-0 flex-col gap-3 xl:w-[340px]">
          <LayersList elements={layout.elements} selectedId={selectedId} onSelect={setSelectedId} onStack={stack} onFlip={flip} />
          <div className="rounded-2xl border border-white/5 bg-surface-800/80 p-4">
            {selected ? (
              <ElementInspector key={selected.id} guildId={guildId} element={selected} audio={audio} onChange={changeElement} onDuplicate={duplicate} onDelete={remove} full={full} />
            ) : (
              <DesignPanel design={layout} onChange={record} />
            )}
          </div>
        </div>
      </div>
    </div>
  );
}

function ToolButton({ active, className, ...rest }: React.ButtonHTMLAttributes<HTMLButtonElement> & { active?: boolean }) {
  return (
    <button
      type="button"
      className={clsx(
        "inline-flex items-center gap-1.5 rounded-lg px-2.5 py-1.5 text-xs font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-40",
        active ? "bg-brand-500/20 text-white" : "bg-white/5 text-slate-200 hover:bg-white/10",
        className,
      )}
      {...rest}
    />
  );
}

function SelectionFrame({ element: el, scale, onHandle }: { element: NowPlayingElement; scale: number; onHandle: (e: ReactPointerEvent, handle: Handle) => void }) {
  return (
    <div
      data-testid="np-selection"
      style={{
        position: "absolute",
        left: el.x * scale,
        top: el.y * scale,
        width: el.w * scale,
        height: el.h * scale,
        transform: el.rot ? `rotate(${el.rot}deg)` : undefined,
        boxShadow: `0 0 0 1.5px ${FRAME_COLOR}`,
      }}
    >
      {!el.locked &&
        HANDLES.map((handle) => {
          const [left, top] = HANDLE_AT[handle];
          return (
            <div
              key={handle}
              data-handle={handle}
              onPointerDown={(e) => onHandle(e, handle)}
              style={{
                position: "absolute",
                left: `${left}%`,
                top: `${top}%`,
                width: HANDLE_PX,
                height: HANDLE_PX,
                transform: "translate(-50%, -50%)",
                background: "#ffffff",
                border: `1px solid ${FRAME_COLOR}`,
                pointerEvents: "auto",
                cursor: `${handle}-resize`,
              }}
            />
          );
        })}
    </div>
  );
}

type LayersProps = {
  elements: NowPlayingElement[];
  selectedId: string | null;
  onSelect: (id: string) => void;
  onStack: (id: string, dir: 1 | -1) => void;
  onFlip: (id: string, key: "locked" | "hidden") => void;
};

const LayersList = memo(function LayersList({ elements, selectedId, onSelect, onStack, onFlip }: LayersProps) {
  const icon = "rounded p-1 text-slate-400 hover:bg-white/10 hover:text-white";
  return (
    <div className="rounded-2xl border border-white/5 bg-surface-800/80 p-3" data-testid="np-layers">
      <h3 className="mb-2 text-sm font-semibold text-white">Lagen</h3>
      <ul className="flex max-h-72 flex-col gap-0.5 overflow-auto">
        {[...elements].reverse().map((el) => {
          const Icon = elementIcons[el.type];
          return (
            <li key={el.id} data-layer={el.id} className={clsx("flex items-center gap-1 rounded-lg px-1", el.id === selectedId ? "bg-brand-500/15" : "hover:bg-white/5")}>
              <button type="button" onClick={() => onSelect(el.id)} className="flex min-w-0 flex-1 items-center gap-2 py-1 text-left text-xs text-slate-200" aria-current={el.id === selectedId}>
                <Icon size={13} className="shrink-0 text-slate-400" aria-hidden="true" />
                <span className={clsx("truncate", el.hidden && "line-through opacity-60")}>{elementName(el)}</span>
              </button>
              <button type="button" className={icon} onClick={() => onStack(el.id, 1)} aria-label="Naar voren" title="Naar voren">
                <ArrowUp size={13} aria-hidden="true" />
              </button>
              <button type="button" className={icon} onClick={() => onStack(el.id, -1)} aria-label="Naar achteren" title="Naar achteren">
                <ArrowDown size={13} aria-hidden="true" />
              </button>
              <button type="button" className={icon} onClick={() => onFlip(el.id, "locked")} aria-label={el.locked ? "Ontgrendelen" : "Vastzetten"} title={el.locked ? "Ontgrendelen" : "Vastzetten"}>
                {el.locked ? <Lock size={13} aria-hidden="true" /> : <LockOpen size={13} aria-hidden="true" />}
              </button>
              <button type="button" className={icon} onClick={() => onFlip(el.id, "hidden")} aria-label={el.hidden ? "Tonen" : "Verbergen"} title={el.hidden ? "Tonen" : "Verbergen"}>
                {el.hidden ? <EyeOff size={13} aria-hidden="true" /> : <Eye size={13} aria-hidden="true" />}
              </button>
            </li>
          );
        })}
      </ul>
      <p className="mt-2 text-[11px] text-slate-500">Bovenste laag ligt vooraan. Pijltjestoetsen verschuiven (Shift = 10 px), Ctrl+D dupliceert, Delete verwijdert.</p>
    </div>
  );
}, sameLayers);

/** The list shows neither positions nor sizes, so a drag need not draw it again. */
function sameLayers(a: LayersProps, b: LayersProps): boolean {
  const shown = (e: NowPlayingElement) => `${e.id}\u0000${e.type}\u0000${e.name ?? ""}\u0000${e.hidden}\u0000${e.locked}`;
  return (
    a.selectedId === b.selectedId &&
    a.onSelect === b.onSelect &&
    a.onStack === b.onStack &&
    a.onFlip === b.onFlip &&
    a.elements.length === b.elements.length &&
    a.elements.every((e, i) => e === b.elements[i] || shown(e) === shown(b.elements[i]))
  );
}
