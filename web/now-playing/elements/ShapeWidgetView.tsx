import type { ReactNode } from "react";
import { pathWidgetSchema, shapeWidgetSchema, type ShapeWidgetSettings } from "../../schemas/widgets";
import { polygonPoints, smoothPathData, starPoints } from "./geometry";
import { fillBox, useWidgetSettings, type ViewWidget } from "./widget";

const dashes = (dashed: boolean, width: number) => (dashed ? `${3 * width} ${2 * width}` : undefined);

function background(s: ShapeWidgetSettings): string {
  if (s.fillType === "none") return "transparent";
  if (s.fillType === "linear") return `linear-gradient(${s.gradientAngle}deg, ${s.fill}, ${s.fill2})`;
  if (s.fillType === "radial") return `radial-gradient(circle at 50% 50%, ${s.fill}, ${s.fill2})`;
  return s.fill;
}

export function ShapeWidgetView({ widget }: { widget: ViewWidget }) {
  const s = useWidgetSettings(shapeWidgetSchema, widget.settings);

  if (s.shape === "rectangle" || s.shape === "ellipse") {
    return (
      <div
        style={{
          ...fillBox,
          background: background(s),
          border: s.borderWidth > 0 ? `${s.borderWidth}px ${s.dashed ? "dashed" : "solid"} ${s.borderColor}` : "none",
          borderRadius: s.shape === "ellipse" ? "50%" : s.borderRadius,
        }}
      />
    );
  }

  const gradientId = `g_${widget.id}`;
  const paint = s.fillType === "none" ? "none" : s.fillType === "solid" ? s.fill : `url(#${gradientId})`;
  const stroke = s.borderWidth > 0 ? { stroke: s.borderColor, strokeWidth: s.borderWidth, strokeDasharray: dashes(s.dashed, s.borderWidth) } : {};
  const common = { vectorEffect: "non-scaling-stroke", strokeLinejoin: "round" } as const;

  let body: ReactNode;
  if (s.shape === "line") {
    const width = Math.max(1, s.borderWidth || 6);
    body = (
      <line
        x1={0}
        y1={50}
        x2={100}
        y2={50}
        stroke={s.fillType === "none" ? s.borderColor : s.fill}
        strokeWidth={width}
        strokeLinecap="round"
        strokeDasharray={dashes(s.dashed, width)}
        vectorEffect="non-scaling-stroke"
      />
    );
  } else {
    const points = s.shape === "triangle" ? "50,0 100,100 0,100" : s.shape === "polygon" ? polygonPoints(s.sides) : starPoints(s.points, s.innerRatio);
    body = <polygon points={points} fill={paint} {...stroke} {...common} />;
  }

  return (
    <svg width="100%" height="100%" viewBox="0 0 100 100" preserveAspectRatio="none" style={{ display: "block", overflow: "visible" }}>
      {(s.fillType === "linear" || s.fillType === "radial") && s.shape !== "line" && (
        <defs>
          {s.fillType === "linear" ? (
            <linearGradient id={gradientId} gradientTransform={`rotate(${s.gradientAngle - 90} 0.5 0.5)`}>
              <stop offset="0%" stopColor={s.fill} />
              <stop offset="100%" stopColor={s.fill2} />
            </linearGradient>
          ) : (
            <radialGradient id={gradientId}>
              <stop offset="0%" stopColor={s.fill} />
              <stop offset="100%" stopColor={s.fill2} />
            </radialGradient>
          )}
        </defs>
      )}
      {body}
    </svg>
  );
}

export function PathWidgetView({ widget }: { widget: ViewWidget }) {
  const s = useWidgetSettings(pathWidgetSchema, widget.settings);
  const W = Math.max(1, widget.width);
  const H = Math.max(1, widget.height);
  return (
    <svg width="100%" height="100%" viewBox={`0 0 ${W} ${H}`} preserveAspectRatio="none" style={{ display: "block", overflow: "visible" }}>
      <path
        d={smoothPathData(s.points, s.closed, s.smooth, W, H)}
        fill={s.closed ? s.fill : "none"}
        stroke={s.strokeWidth > 0 ? s.stroke : "none"}
        strokeWidth={s.strokeWidth}
        strokeDasharray={dashes(s.dashed, s.strokeWidth)}
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </svg>
  );
}
