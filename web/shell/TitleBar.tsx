import { Copy, Minus, Square, X } from "lucide-react";
import { useEffect, useRef, useState, type MouseEvent } from "react";
import { useTranslation } from "./i18n";
import { invoke, subscribe } from "./native";

const WINDOW = { label: "main" };
const DOUBLE_CLICK_MS = 500;
const DRAG_THRESHOLD_PX = 4;
const DOUBLE_CLICK_SLOP_PX = 6;

type WindowCommand = "minimize" | "toggle_maximize" | "internal_toggle_maximize" | "close" | "start_dragging";

function call(command: WindowCommand): void {
  invoke(`plugin:window|${command}`, WINDOW).catch((error: unknown) => console.warn(command, error));
}

/** The frameless window's own bar: drag, double-click to maximise, and the three buttons. */
export function TitleBar() {
  const { t } = useTranslation("shell");
  const [maximized, setMaximized] = useState(false);
  const lastPress = useRef({ time: -Infinity, x: 0, y: 0 });

  useEffect(() => {
    let alive = true;
    const refresh = () => {
      invoke("plugin:window|is_maximized", WINDOW).then(
        (value) => alive && setMaximized(value === true),
        () => undefined,
      );
    };
    refresh();
    // The resize notification carries only the size; ask again for the maximised state.
    const stop = subscribe("kuv://resize", refresh);
    return () => {
      alive = false;
      stop();
    };
  }, []);

  // The window manager's move grab hides later presses from the page, so the move starts only
  // once the pointer travels with the button held; a press that stays put can be a double click.
  const onMouseDown = (e: MouseEvent<HTMLDivElement>) => {
    if (e.button !== 0 || (e.target as HTMLElement).closest("button")) return;
    const now = performance.now();
    const last = lastPress.current;
    const near = Math.abs(e.screenX - last.x) + Math.abs(e.screenY - last.y) <= DOUBLE_CLICK_SLOP_PX;
    if (e.detail >= 2 || (now - last.time <= DOUBLE_CLICK_MS && near)) {
      lastPress.current = { time: -Infinity, x: 0, y: 0 };
      call("internal_toggle_maximize");
      return;
    }
    lastPress.current = { time: now, x: e.screenX, y: e.screenY };
    const stop = () => {
      document.removeEventListener("mousemove", onMove);
      document.removeEventListener("mouseup", stop);
    };
    const onMove = (m: globalThis.MouseEvent) => {
      if ((m.buttons & 1) === 0) return stop();
      if (Math.abs(m.screenX - e.screenX) + Math.abs(m.screenY - e.screenY) < DRAG_THRESHOLD_PX) return;
      stop();
      lastPress.current = { time: -Infinity, x: 0, y: 0 };
      call("start_dragging");
    };
    document.addEventListener("mousemove", onMove);
    document.addEventListener("mouseup", stop);
  };

  const button = "flex h-full w-12 items-center justify-center text-slate-400 transition-colors hover:bg-white/10 hover:text-white";
  return (
    <div
      data-testid="title-bar"
      className="flex h-9 shrink-0 select-none items-center border-b border-white/5 bg-surface-900/90"
      onMouseDown={onMouseDown}
    >
      <div className="flex flex-1 items-center gap-2 px-3 text-xs font-semibold tracking-wide text-slate-300">
        <img src="/favicon.svg" alt="" className="h-4 w-4" draggable={false} />
        KUV Bot
      </div>
      <div className="flex h-full">
        <button type="button" className={button} title={t("titleBar.minimize")} aria-label={t("titleBar.minimize")} onClick={() => call("minimize")}>
          <Minus size={15} />
        </button>
        <button
          type="button"
          className={button}
          title={maximized ? t("titleBar.restore") : t("titleBar.maximize")}
          aria-label={maximized ? t("titleBar.restore") : t("titleBar.maximize")}
          data-maximized={maximized}
          onClick={() => call("toggle_maximize")}
        >
          {maximized ? <Copy size={13} /> : <Square size={12} />}
        </button>
        <button type="button" className={`${button} hover:bg-rose-600`} title={t("titleBar.close")} aria-label={t("titleBar.close")} onClick={() => call("close")}>
          <X size={16} />
        </button>
      </div>
    </div>
  );
}
