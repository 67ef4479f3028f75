import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { createI18n, isRtl, LANGUAGES, normalizeLanguage } from "./i18n";

const localesDir = resolve(process.cwd(), "../locales");

/**
 * Serves /locales/{lng}/{ns}.json from the repository like the program does: a file that does not
 * exist answers the entry document (HTML, status 200), not a not-found.
 */
function programBackend(extra: Record<string, string> = {}) {
  const requested: string[] = [];
  const request = (_o: unknown, url: string, _p: unknown, callback: (e: unknown, r: { status: number; data: string }) => void) => {
    requested.push(url);
    if (url in extra) return callback(null, { status: 200, data: extra[url] });
    const file = `${localesDir}${url.replace(/^\/locales/, "")}`;
    const data = existsSync(file) ? readFileSync(file, "utf8") : "<!doctype html><html><body><div id=root></div></body></html>";
    callback(null, { status: 200, data });
  };
  return { requested, backend: { loadPath: "/locales/{{lng}}/{{ns}}.json", request } };
}

describe("translations", () => {
  it("loads the language's namespace and puts values in", async () => {
    const { backend, requested } = programBackend();
    const { instance, ready } = createI18n({ lng: "nl", backend, ns: ["shell"] });
    await ready;
    expect(instance.t("update.available", { ns: "shell", version: "1.27.0" })).toBe("Versie 1.27.0 is beschikbaar");
    expect(requested).toContain("/locales/nl/shell.json");
  });

  it("falls back to English when a language lacks the namespace (HTML instead of JSON)", async () => {
    const { backend, requested } = programBackend({
      "/locales/de/studio.test.json": "<!doctype html>",
      "/locales/en/studio.test.json": JSON.stringify({ hello: "Hello {{name}}" }),
    });
    const { instance, ready } = createI18n({ lng: "de", backend, ns: ["studio.test"] });
    await ready;
    expect(instance.t("hello", { ns: "studio.test", name: "Ana" })).toBe("Hello Ana");
    expect(requested).toEqual(expect.arrayContaining(["/locales/de/studio.test.json", "/locales/en/studio.test.json"]));
  });

  it("marks Arabic and Hebrew right-to-left on the root element", async () => {
    const { backend } = programBackend();
    const { instance, ready } = createI18n({ lng: "he", backend, ns: ["common"] });
    await ready;
    expect(document.documentElement.dir).toBe("rtl");
    await instance.changeLanguage("fr");
    expect(document.documentElement.dir).toBe("ltr");
    expect(document.documentElement.lang).toBe("fr");
  });

  it.each([
    ["zh-CN", "zh-Hans"], ["zh-hans", "zh-Hans"], ["nl-BE", "nl"], ["pt_BR", "pt"], ["iw", "he"], ["xx", "en"], ["", "en"],
  ])("maps %s to %s", (tag, lng) => {
    expect(normalizeLanguage(tag)).toBe(lng);
  });

  it("has every namespace file in all 18 languages", () => {
    expect(LANGUAGES).toHaveLength(18);
    expect(isRtl("ar-EG")).toBe(true);
    for (const lng of LANGUAGES) {
      for (const ns of ["common", "shell", "auth"]) {
        const file = `${localesDir}/${lng}/${ns}.json`;
        expect(() => JSON.parse(readFileSync(file, "utf8")), file).not.toThrow();
      }
    }
  });
});
