import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { LANGUAGES } from "../shell/i18n";

const read = (lng: string) => JSON.parse(readFileSync(resolve(process.cwd(), `../locales/${lng}/studio.capture.json`), "utf8"));

function flat(value: unknown, prefix = ""): Array<[string, unknown]> {
  if (value && typeof value === "object") return Object.entries(value).flatMap(([k, v]) => flat(v, prefix ? `${prefix}.${k}` : k));
  return [[prefix, value]];
}

const placeholders = (text: unknown) => String(text).match(/\{\{\w+\}\}/g) ?? [];

describe("studio.capture texts", () => {
  const english = new Map(flat(read("en")));

  it.each(LANGUAGES.filter((l) => l !== "en"))("%s has every English key, translated, with the same placeholders", (lng) => {
    const texts = new Map(flat(read(lng)));
    expect([...texts.keys()].sort()).toEqual([...english.keys()].sort());
    for (const [key, text] of texts) {
      expect(typeof text === "string" && text.trim().length > 0, `${lng} ${key}`).toBe(true);
      expect(placeholders(text), `${lng} ${key}`).toEqual(placeholders(english.get(key)));
    }
    // A file left in English would pass the checks above.
    expect(texts.get("consent.title")).not.toBe(english.get("consent.title"));
  });
});
