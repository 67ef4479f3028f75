// Path data and vertex lists of the shape, path and curved-text views.

type Point = readonly [number, number];

const n = (v: number) => String(Math.round(v * 1000) / 1000);
const pt = ([x, y]: Point) => `${n(x)} ${n(y)}`;

export type TextPath = "arc" | "circle" | "wave";

/** The path a curved text runs along, in the pixels of a w × h box; curve is −100…100. */
export function textPathGeometry(path: TextPath, w: number, h: number, curve: number, size: number): string {
  const r = curve / 100;
  if (path === "circle") {
    const radius = Math.max(4, Math.min(w, h) / 2 - 0.9 * size);
    const [cx, cy] = [w / 2, h / 2];
    const sweep = r >= 0 ? 1 : 0;
    const half = (x: number) => `A ${n(radius)} ${n(radius)} 0 1 ${sweep} ${n(x)} ${n(cy)}`;
    return `M ${n(cx - radius)} ${n(cy)} ${half(cx + radius)} ${half(cx - radius)}`;
  }
  const inset = 0.3 * size;
  if (path === "wave") {
    const y = h / 2 + 0.35 * size;
    const a = (r * h) / 3;
    return `M ${pt([inset, y])} C ${pt([w / 6, y - a])} ${pt([w / 3, y + a])} ${pt([w / 2, y])} S ${pt([(5 * w) / 6, y - a])} ${pt([w - inset, y])}`;
  }
  const y1 = h / 2 + 0.35 * size + (r * h) / 4;
  return `M ${pt([inset, y1])} Q ${pt([w / 2, y1 - r * h])} ${pt([w - inset, y1])}`;
}

/** Where the text sits on its path: a circle centres it at the top, arc and wave follow the alignment. */
export function textPathPlacement(path: TextPath, align: "left" | "center" | "right") {
  if (path === "circle") return { startOffset: "25%", textAnchor: "middle" } as const;
  if (align === "center") return { startOffset: "50%", textAnchor: "middle" } as const;
  if (align === "right") return { startOffset: "100%", textAnchor: "end" } as const;
  return { startOffset: "0%", textAnchor: "start" } as const;
}

function ring(count: number, radius: (k: number) => number, step: number): string {
  return Array.from({ length: count }, (_, k) => {
    const angle = ((-90 + step * k) * Math.PI) / 180;
    return `${n(50 + radius(k) * Math.cos(angle))},${n(50 + radius(k) * Math.sin(angle))}`;
  }).join(" ");
}

/** A regular polygon in a 100 × 100 view, first vertex at the top. */
export function polygonPoints(sides: number): string {
  return ring(sides, () => 50, 360 / sides);
}

/** A star in a 100 × 100 view: outer and inner vertices alternate, the first at the top. */
export function starPoints(points: number, innerRatio: number): string {
  return ring(2 * points, (k) => (k % 2 === 0 ? 50 : 50 * innerRatio), 180 / points);
}

/** SVG path data of relative points in a W × H view; smooth paths are Catmull-Rom curves. */
export function smoothPathData(points: readonly Point[], closed: boolean, smooth: boolean, W: number, H: number): string {
  const p: Point[] = points.map(([x, y]) => [x * W, y * H]);
  if (p.length < 2) return "";
  if (!smooth || p.length < 3) {
    return `M ${pt(p[0])}${p.slice(1).map((q) => ` L ${pt(q)}`).join("")}${closed ? " Z" : ""}`;
  }
  const count = p.length;
  const at = (i: number): Point => (closed ? p[(i + count) % count] : p[Math.min(count - 1, Math.max(0, i))]);
  let d = `M ${pt(p[0])}`;
  for (let i = 0; i < (closed ? count : count - 1); i++) {
    const [a, b, c, e] = [at(i - 1), at(i), at(i + 1), at(i + 2)];
    const c1: Point = [b[0] + (c[0] - a[0]) / 6, b[1] + (c[1] - a[1]) / 6];
    const c2: Point = [c[0] - (e[0] - b[0]) / 6, c[1] - (e[1] - b[1]) / 6];
    d += ` C ${pt(c1)} ${pt(c2)} ${pt(c)}`;
  }
  return closed ? `${d} Z` : d;
}
