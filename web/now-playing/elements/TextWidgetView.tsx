import { useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { textWidgetSchema } from "../../schemas/widgets";
import { useWebFont } from "../fonts";
import { useAutoFitFontSize } from "./auto-fit";
import { textPathGeometry, textPathPlacement } from "./geometry";
import { eventTemplateVars, fillTemplate, type StreamEvent } from "./templates";
import { fontStack, useWidgetSettings, type ViewWidget } from "./widget";

const JUSTIFY = { top: "flex-start", middle: "center", bottom: "flex-end" } as const;

export function TextWidgetView({ widget, events = [] }: { widget: ViewWidget; events?: readonly StreamEvent[] }) {
  const s = useWidgetSettings(textWidgetSchema, widget.settings);
  useWebFont(s.fontFamily);
  const text = s.text.includes("{{") ? fillTemplate(s.text, eventTemplateVars(events)) : s.text;
  const boxRef = useRef<HTMLDivElement>(null);
  const textRef = useRef<HTMLDivElement>(null);
  const fontFamily = fontStack(s.fontFamily, "system-ui", "sans-serif");
  const size = useAutoFitFontSize(
    boxRef,
    textRef,
    { enabled: s.autoFit && s.path === "none", fontSize: s.fontSize, minFontSize: s.minFontSize },
    JSON.stringify([text, fontFamily, s.fontWeight, s.italic, s.letterSpacing, s.lineHeight, s.uppercase]),
  );
  const font: CSSProperties = {
    fontFamily,
    fontWeight: s.fontWeight,
    fontStyle: s.italic ? "italic" : "normal",
    letterSpacing: `${s.letterSpacing}px`,
    textTransform: s.uppercase ? "uppercase" : "none",
  };

  if (s.path !== "none") return <CurvedText widgetId={widget.id} text={text} settings={s} font={font} />;

  return (
    <div ref={boxRef} style={{ width: "100%", height: "100%", overflow: "hidden" }}>
      <div
        ref={textRef}
        style={{
          ...font,
          display: "flex",
          flexDirection: "column",
          justifyContent: JUSTIFY[s.verticalAlign],
          minHeight: "100%",
          height: s.autoFit ? undefined : "100%",
          boxSizing: "border-box",
          textAlign: s.align,
          fontSize: `${size}px`,
          color: s.color,
          lineHeight: s.lineHeight,
          textShadow: s.shadow ? "0 2px 8px rgba(0,0,0,0.6)" : undefined,
          whiteSpace: "pre-wrap",
          overflowWrap: s.autoFit ? "normal" : "anywhere",
        }}
      >
        {text}
      </div>
    </div>
  );
}

type Settings = ReturnType<typeof textWidgetSchema.parse>;

function CurvedText({ widgetId, text, settings: s, font }: { widgetId: string; text: string; settings: Settings; font: CSSProperties }) {
  const boxRef = useRef<HTMLDivElement>(null);
  const [box, setBox] = useState({ w: 0, h: 0 });
  useLayoutEffect(() => {
    const el = boxRef.current;
    if (!el) return;
    const measure = () => setBox({ w: el.clientWidth, h: el.clientHeight });
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const path = s.path as Exclude<Settings["path"], "none">;
  const id = `tp-${widgetId}`;
  const placement = textPathPlacement(path, s.align);
  return (
    <div ref={boxRef} style={{ width: "100%", height: "100%" }}>
      {box.w > 0 && box.h > 0 && (
        <svg
          width={box.w}
          height={box.h}
          viewBox={`0 0 ${box.w} ${box.h}`}
          style={{ display: "block", overflow: "visible", filter: s.shadow ? "drop-shadow(0 2px 4px rgba(0,0,0,0.6))" : undefined }}
        >
          <defs>
            <path id={id} d={textPathGeometry(path, box.w, box.h, s.curve, s.fontSize)} fill="none" />
          </defs>
          <text fill={s.color} fontSize={s.fontSize} textAnchor={placement.textAnchor} style={font}>
            <textPath href={`#${id}`} startOffset={placement.startOffset}>
              {text}
            </textPath>
          </text>
        </svg>
      )}
    </div>
  );
}
