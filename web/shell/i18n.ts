import i18next, { type i18n as I18n, type InitOptions } from "i18next";
import LanguageDetector from "i18next-browser-languagedetector";
import HttpBackend from "i18next-http-backend";
import { initReactI18next, useTranslation as useI18nextTranslation } from "react-i18next";

export const LANGUAGES = [
  "ar", "de", "en", "es", "fr", "he", "hi", "id", "it",
  "ja", "ko", "nl", "pl", "pt", "ru", "tr", "vi", "zh-Hans",
] as const;
export type Language = (typeof LANGUAGES)[number];

export const LANGUAGE_NAMES: Record<Language, string> = {
  ar: "العربية", de: "Deutsch", en: "English", es: "Español", fr: "Français", he: "עברית",
  hi: "हिन्दी", id: "Bahasa Indonesia", it: "Italiano", ja: "日本語", ko: "한국어", nl: "Nederlands",
  pl: "Polski", pt: "Português", ru: "Русский", tr: "Türkçe", vi: "Tiếng Việt", "zh-Hans": "简体中文",
};

const RTL: ReadonlySet<string> = new Set(["ar", "he"]);

export const LANGUAGE_KEY = "i18nextLng";

/** Maps a browser or stored language tag onto one of ours ("zh-CN" → "zh-Hans", "nl-BE" → "nl"). */
export function normalizeLanguage(tag: string | null | undefined): Language {
  const lower = (tag ?? "").trim().toLowerCase();
  const exact = LANGUAGES.find((l) => l.toLowerCase() === lower);
  if (exact) return exact;
  const base = lower.split(/[-_]/)[0];
  if (base === "zh") return "zh-Hans";
  if (base === "iw") return "he";
  if (base === "in") return "id";
  return LANGUAGES.find((l) => l === base) ?? "en";
}

export function isRtl(lng: string): boolean {
  return RTL.has(normalizeLanguage(lng));
}

function applyDirection(lng: string): void {
  if (typeof document === "undefined") return;
  document.documentElement.lang = normalizeLanguage(lng);
  document.documentElement.dir = isRtl(lng) ? "rtl" : "ltr";
}

/** Builds an i18next instance loading "/locales/{{lng}}/{{ns}}.json"; tests pass their own back-end options. */
export function createI18n(overrides: Partial<InitOptions> = {}): { instance: I18n; ready: Promise<unknown> } {
  const instance = i18next.createInstance();
  instance.use(HttpBackend).use(LanguageDetector).use(initReactI18next);
  instance.on("languageChanged", applyDirection);
  const ready = instance.init({
    supportedLngs: [...LANGUAGES],
    fallbackLng: "en",
    load: "currentOnly",
    ns: ["common", "shell"],
    defaultNS: "common",
    interpolation: { escapeValue: false },
    backend: { loadPath: "/locales/{{lng}}/{{ns}}.json" },
    detection: {
      order: ["localStorage", "navigator"],
      lookupLocalStorage: LANGUAGE_KEY,
      caches: ["localStorage"],
      convertDetectedLanguage: (lng: string) => normalizeLanguage(lng),
    },
    react: { useSuspense: true },
    ...overrides,
  });
  return { instance, ready };
}

let shared: I18n | null = null;

export function getI18n(): I18n {
  if (!shared) shared = createI18n().instance;
  return shared;
}

/** The page's instance when it exists, without making one (for code outside React, such as api). */
export function sharedI18n(): I18n | null {
  return shared;
}

export function setLanguage(lng: string): Promise<unknown> {
  return getI18n().changeLanguage(normalizeLanguage(lng));
}

/** The texts of one namespace; the component suspends while the namespace loads. */
export function useTranslation(namespace: string = "common") {
  return useI18nextTranslation(namespace);
}
