// Every catalogue of every language has every key of the English one, filled in.
import { readdirSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { LANGUAGES } from "./i18n";

const dir = resolve(process.cwd(), "../locales");
const read = (lng: string, file: string) => JSON.parse(readFileSync(resolve(dir, lng, file), "utf8"));

function flat(value: unknown, prefix = ""): Array<[string, unknown]> {
  if (value && typeof value === "object") return Object.entries(value).flatMap(([k, v]) => flat(v, prefix ? `${prefix}.${k}` : k));
  return [[prefix, value]];
}

const placeholders = (text: unknown) => (String(text).match(/\{\{\w+\}\}/g) ?? []).sort();

describe("catalogues", () => {
  const files = readdirSync(resolve(dir, "en")).filter((f) => f.endsWith(".json"));

  it.each(LANGUAGES.filter((l) => l !== "en"))("%s has every English key in every file, not empty, with the same placeholders", (lng) => {
    for (const file of files) {
      const english = flat(read("en", file));
      const texts = new Map(flat(read(lng, file)));
      for (const [key, source] of english) {
        const text = texts.get(key);
        expect(typeof text === "string" && text.trim().length > 0, `${lng}/${file} ${key}`).toBe(true);
        expect(placeholders(text), `${lng}/${file} ${key}`).toEqual(placeholders(source));
      }
    }
  });
});
