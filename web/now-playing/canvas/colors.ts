// Colours of the renderer: the accent taken from the album art, and the small mixes the elements use.
import { useEffect, useState } from "react";

export const DEFAULT_COVER_COLOR = "#2f8fff";

const HEX6 = /^#[0-9a-fA-F]{6}$/;

export const isHexColor = (c: unknown): c is string => typeof c === "string" && HEX6.test(c);

const hex2 = (n: number) => Math.round(n).toString(16).padStart(2, "0");

/** "#rrggbb" gets an alpha byte; any other colour is returned as it is. */
export function withAlpha(color: string, a: number): string {
  if (!isHexColor(color)) return color;
  const alpha = Number.isFinite(a) ? Math.min(1, Math.max(0, a)) : 1;
  return color + hex2(alpha * 255);
}

function channels(color: string): [number, number, number] {
  const part = (i: number) => {
    const v = parseInt(String(color).slice(1 + i * 2, 3 + i * 2), 16);
    return Number.isFinite(v) ? v : 0;
  };
  return [part(0), part(1), part(2)];
}

/** Linear mix of two "#rrggbb" colours as an rgb() colour; an unreadable channel counts 0. */
export function mixColor(a: string, b: string, t: number): string {
  const x = channels(a);
  const y = channels(b);
  const f = Number.isFinite(t) ? t : 0;
  const mixed = x.map((v, i) => Math.round(v + (y[i] - v) * f));
  return `rgb(${mixed.join(",")})`;
}

export type ColorContext = { accent: string; coverColor: string };

/** The colour of a colour mode; "grad" gives the accent, text elements paint the gradient themselves. */
export function resolveColor(mode: unknown, custom: unknown, ctx: ColorContext): string {
  switch (mode) {
    case "accent":
    case "grad":
      return ctx.accent;
    case "cover":
      return ctx.coverColor;
    case "white":
      return "#ffffff";
    default:
      return typeof custom === "string" ? custom : "#ffffff";
  }
}

/** The liveliest bright pixel of an RGBA sample, as "#rrggbb"; the first of equal scores wins. */
export function pickCoverColor(pixels: ArrayLike<number>): string {
  let best = -1;
  let rgb = [47, 143, 255];
  for (let i = 0; i + 2 < pixels.length; i += 4) {
    const r = pixels[i];
    const g = pixels[i + 1];
    const b = pixels[i + 2];
    const max = Math.max(r, g, b);
    const min = Math.min(r, g, b);
    const score = (max === 0 ? 0 : (max - min) / max) * 2 + max / 255 - (max < 50 ? 1 : 0);
    if (score > best) {
      best = score;
      rgb = [r, g, b];
    }
  }
  return `#${rgb.map(hex2).join("")}`;
}

const SAMPLE = 24;
const cache = new Map<string, string>();

/** The art drawn at 24 × 24 and scored; rejects when it cannot load or its pixels cannot be read. */
export function sampleCoverColor(url: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.crossOrigin = "anonymous";
    img.onload = () => {
      try {
        const canvas = document.createElement("canvas");
        canvas.width = SAMPLE;
        canvas.height = SAMPLE;
        const ctx = canvas.getContext("2d", { willReadFrequently: true });
        if (!ctx) throw new Error("no 2d context");
        ctx.drawImage(img, 0, 0, SAMPLE, SAMPLE);
        resolve(pickCoverColor(ctx.getImageData(0, 0, SAMPLE, SAMPLE).data));
      } catch (e) {
        // A tainted canvas (art without CORS) throws here.
        reject(e);
      }
    };
    img.onerror = () => reject(new Error("art did not load"));
    img.src = url;
  });
}

/** The accent colour of the album art, computed once per URL for the page's life. */
export function useCoverColor(url: string | null | undefined): string {
  const [color, setColor] = useState(() => (url ? cache.get(url) : undefined) ?? DEFAULT_COVER_COLOR);
  useEffect(() => {
    if (!url) {
      setColor(DEFAULT_COVER_COLOR);
      return;
    }
    const known = cache.get(url);
    if (known) {
      setColor(known);
      return;
    }
    let current = true;
    sampleCoverColor(url).then(
      (c) => {
        cache.set(url, c);
        if (current) setColor(c);
      },
      () => {
        // Unreadable art: the previous colour stays.
      },
    );
    return () => {
      current = false;
    };
  }, [url]);
  return color;
}
