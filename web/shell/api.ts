import { clearSessionToken, getApiBaseUrl, getSessionToken } from "./config";
import { sharedI18n } from "./i18n";

export class ApiError extends Error {
  readonly status: number;
  /** False when the message is only the answer's status line: a page then says it in its own words. */
  readonly explained: boolean;

  constructor(status: number, message: string, explained = true) {
    super(message);
    this.name = "ApiError";
    this.status = status;
    this.explained = explained;
  }
}

/** How long a request may take, answer included, before it fails as unanswered. */
export const REQUEST_TIMEOUT_MS = 30_000;
/** Uploads (form posts, up to several MiB) get longer on a slow line. */
export const UPLOAD_TIMEOUT_MS = 120_000;

type Texts = { en: string; nl: string };
type Fixed = "413" | "429" | "0" | "badAnswer" | "timeout";

// The page's catalogue (shell) holds these in every language; these stand in before it has loaded.
const FIXED_TEXTS: Record<Fixed, Texts> = {
  "413": {
    en: "That is too large to send. Try a smaller file.",
    nl: "Dat is te groot om te versturen. Probeer een kleiner bestand.",
  },
  "429": {
    en: "Too many requests. Wait a moment and try again.",
    nl: "Te veel verzoeken. Wacht even en probeer het opnieuw.",
  },
  "0": {
    en: "Cannot reach the server. Check your internet connection.",
    nl: "Kan de server niet bereiken. Controleer je internetverbinding.",
  },
  badAnswer: {
    en: "The server sent an answer that could not be read.",
    nl: "De server stuurde een antwoord dat niet gelezen kon worden.",
  },
  timeout: {
    en: "The server did not answer in time. Try again.",
    nl: "De server antwoordde niet op tijd. Probeer het opnieuw.",
  },
};

const FIXED_KEYS: Record<Fixed, string> = {
  "413": "tooLarge",
  "429": "tooMany",
  "0": "offline",
  badAnswer: "badAnswer",
  timeout: "timeout",
};

/** A fixed text in the chosen language, once the catalogues are up; before that the browser's. */
function fixedText(which: Fixed): string {
  const i18n = sharedI18n();
  const key = `shell:apiErrors.${FIXED_KEYS[which]}`;
  if (i18n?.isInitialized && i18n.exists(key)) return i18n.t(key);
  const lang = typeof navigator === "undefined" ? "" : (navigator.language ?? "");
  return lang.toLowerCase().startsWith("nl") ? FIXED_TEXTS[which].nl : FIXED_TEXTS[which].en;
}

function validationLine(error: Record<string, unknown>): string {
  const parts: string[] = [];
  const formErrors = error.formErrors;
  if (Array.isArray(formErrors)) {
    for (const m of formErrors) if (typeof m === "string" && m) parts.push(m);
  }
  const fieldErrors = error.fieldErrors;
  if (fieldErrors && typeof fieldErrors === "object" && !Array.isArray(fieldErrors)) {
    for (const [field, messages] of Object.entries(fieldErrors as Record<string, unknown>)) {
      const list = Array.isArray(messages) ? messages : [messages];
      for (const m of list) if (typeof m === "string" && m) parts.push(`${field}: ${m}`);
    }
  }
  return parts.join("; ");
}

/** What a failed answer says in words: the service's message or a fixed text; null when only its status. */
function explanation(status: number, body: unknown): string | null {
  if (status === 413) return fixedText("413");
  if (status === 429) return fixedText("429");
  if (body && typeof body === "object" && !Array.isArray(body)) {
    const error = (body as Record<string, unknown>).error;
    if (typeof error === "string" && error.trim()) return error;
    if (error && typeof error === "object" && !Array.isArray(error)) {
      const line = validationLine(error as Record<string, unknown>);
      if (line) return line;
    }
  }
  return null;
}

/** The one line shown for a failed answer. `body` is the parsed JSON body, or undefined. */
export function errorMessage(status: number, statusText: string, body: unknown): string {
  // HTTP/2 answers carry no status text; the bare status still says something.
  return explanation(status, body) ?? (statusText || `HTTP ${status}`);
}

/**
 * The text a page shows for a failed call: what the service said, else the page's own `fallback`
 * (in the page's language) rather than the answer's English status line.
 */
export function failureText(error: unknown, fallback: string): string {
  if (error instanceof ApiError && !error.explained) return fallback;
  return (error instanceof Error && error.message) || fallback;
}

export function networkError(): ApiError {
  return new ApiError(0, fixedText("0"));
}

/** A request that got no whole answer within its time limit; status 0 like a failed network. */
export class TimeoutError extends ApiError {
  constructor() {
    super(0, fixedText("timeout"));
    this.name = "TimeoutError";
  }
}

/** `timeoutMs`: the request's time limit (REQUEST_TIMEOUT_MS, for form posts UPLOAD_TIMEOUT_MS). */
export type ApiOptions = Omit<RequestInit, "headers"> & { headers?: Record<string, string>; timeoutMs?: number };

function isAbort(error: unknown, signal: AbortSignal | null | undefined): boolean {
  return (
    Boolean(signal?.aborted) ||
    (error instanceof Error && error.name === "AbortError") ||
    (typeof DOMException !== "undefined" &&
      error instanceof DOMException &&
      error.name === "AbortError")
  );
}

/** One path segment from a service id; ids that would change the path ("", ".", "..") give null. */
export function segment(id: string): string | null {
  return id === "" || id === "." || id === ".." ? null : encodeURIComponent(id);
}

export function guildPath(guildId: string, rest: string): string | null {
  const g = segment(guildId);
  return g === null ? null : `/guilds/${g}/${rest}`;
}

export function apiUrl(path: string): string {
  const base = getApiBaseUrl().replace(/\/$/, "");
  return base + (path.startsWith("/") ? path : `/${path}`);
}

export async function apiFetch<T = unknown>(path: string, options: ApiOptions = {}): Promise<T> {
  const { headers: extra, timeoutMs, ...init } = options;
  const headers: Record<string, string> = { ...extra };
  const isForm = typeof FormData !== "undefined" && init.body instanceof FormData;
  const hasType = Object.keys(headers).some((k) => k.toLowerCase() === "content-type");
  if (!isForm && !hasType) headers["Content-Type"] = "application/json";
  const token = getSessionToken();
  if (token) headers.Authorization = `Bearer ${token}`;

  // Every request ends: the caller's abort or the time limit, whichever comes first.
  const outer = init.signal ?? null;
  const controller = new AbortController();
  const passAbort = () => controller.abort(outer?.reason);
  if (outer?.aborted) passAbort();
  else outer?.addEventListener("abort", passAbort, { once: true });
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, timeoutMs ?? (isForm ? UPLOAD_TIMEOUT_MS : REQUEST_TIMEOUT_MS));

  let response: Response;
  let text: string;
  try {
    response = await fetch(apiUrl(path), { ...init, headers, signal: controller.signal });
    text = await response.text();
  } catch (error) {
    if (timedOut && !outer?.aborted) throw new TimeoutError();
    if (isAbort(error, outer)) throw error;
    throw networkError();
  } finally {
    clearTimeout(timer);
    outer?.removeEventListener("abort", passAbort);
  }

  // The 401 speaks of the token this request carried; a newer sign-in since then stays.
  if (response.status === 401 && token) clearSessionToken(token);
  let body: unknown;
  let parsed = false;
  if (text.trim()) {
    try {
      body = JSON.parse(text);
      parsed = true;
    } catch {
      body = undefined;
    }
  }
  if (!response.ok) {
    const said = explanation(response.status, body);
    throw new ApiError(response.status, said ?? errorMessage(response.status, response.statusText, undefined), said !== null);
  }
  if (response.status === 204 || !text.trim()) return undefined as T;
  if (!parsed) throw new ApiError(response.status, fixedText("badAnswer"));
  return body as T;
}
