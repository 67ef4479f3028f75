// Fonts for overlay texts: web fonts requested on demand from the public web-font service and
// fonts the streamer uploaded, each family added to the page once.
import { useEffect } from "react";

export const WEB_FONT_CSS = "https://fonts.googleapis.com/css2";

export const fontFamilies = [
  "Inter",
  "Poppins",
  "Montserrat",
  "Roboto",
  "Oswald",
  "Bebas Neue",
  "Anton",
  "Rubik",
  "Space Grotesk",
  "Press Start 2P",
  "Bangers",
  "Permanent Marker",
  "Orbitron",
  "Playfair Display",
  "JetBrains Mono",
  "Pacifico",
  "Comfortaa",
  "Lobster",
  "Cinzel",
  "Creepster",
  "Nosifer",
] as const;

/** Families every system has; never requested. */
export const systemFontFamilies: readonly string[] = ["system-ui", "sans-serif", "serif", "monospace", "Arial", "Georgia"];

/** Families requested or registered on this page. */
const known = new Set<string>();
/** Uploaded families and their file URLs, in registration order. */
const uploaded = new Map<string, string>();

const WEIGHTS = [100, 200, 300, 400, 500, 600, 700, 800, 900];

/** The family specifications to try, richest first: not every family has every axis or style. */
function familySpecs(family: string): string[] {
  const name = encodeURIComponent(family).replace(/%20/g, "+");
  const pairs = [0, 1].flatMap((ital) => WEIGHTS.map((w) => `${ital},${w}`)).join(";");
  return [`${name}:ital,wght@0,100..900;1,100..900`, `${name}:ital,wght@${pairs}`, `${name}:wght@400;700`, name];
}

export function requestWebFont(family: string): void {
  if (!family || systemFontFamilies.includes(family) || known.has(family) || typeof document === "undefined") return;
  known.add(family);
  const specs = familySpecs(family);
  const attempt = (i: number) => {
    if (i >= specs.length) return;
    const link = document.createElement("link");
    link.rel = "stylesheet";
    link.href = `${WEB_FONT_CSS}?family=${specs[i]}&display=swap`;
    link.onerror = () => {
      link.remove();
      attempt(i + 1);
    };
    document.head.appendChild(link);
  };
  attempt(0);
}

/** Requests the web font of `family` once per page. */
export function useWebFont(family: string): void {
  useEffect(() => requestWebFont(family), [family]);
}

// Names keep the form they always had: no quotes, backslashes or line breaks.
const strip = (text: string) => text.replace(/["\\\r\n]/g, "");

// A CSS string from any text: every character outside a small safe set is written as a hex
// escape, so no name or URL can end the string (a form feed is a CSS line break) or the rule.
const cssString = (text: string) =>
  `"${text.replace(/[^A-Za-z0-9 _\-./:?&=%#~+,]/gu, (c) => `\\${c.codePointAt(0)!.toString(16)} `)}"`;

// Uploaded fonts are web addresses or the service's own upload paths; anything else is refused.
const fontUrlAllowed = (url: string) => /^https?:\/\/[^\s]/i.test(url) || /^\/(?![/\\])/.test(url);

export function registerCustomFonts(fonts: ReadonlyArray<{ family: string; url: string }>): void {
  if (typeof document === "undefined") return;
  const rules: string[] = [];
  for (const font of fonts) {
    const family = strip(String(font?.family ?? "")).trim();
    const url = String(font?.url ?? "").trim();
    if (!family || known.has(family) || !fontUrlAllowed(url)) continue;
    known.add(family);
    uploaded.set(family, url);
    rules.push(`@font-face{font-family:${cssString(family)};src:url(${cssString(url)});font-display:swap;}`);
  }
  if (!rules.length) return;
  const style = document.createElement("style");
  style.dataset.kuvFonts = "1";
  style.textContent = rules.join("");
  document.head.appendChild(style);
}

export function registeredFontFamilies(): string[] {
  return [...uploaded.keys()];
}
