// The service endpoints are the native build's settings KUV_DASHBOARD_HOST and KUV_API_URL, put in
// by vite.config.ts. Local-storage overrides win, for trials against a double.
declare const __KUV_DASHBOARD_HOST__: string;
declare const __KUV_API_URL__: string;
const DEFAULT_DASHBOARD_URL = `https://${__KUV_DASHBOARD_HOST__}`;
const DEFAULT_API_URL = __KUV_API_URL__;

export const API_URL_KEY = "kuv_desktop_api_url";
export const DASHBOARD_URL_KEY = "kuv_desktop_dashboard_url";
export const SESSION_TOKEN_KEY = "kuv_desktop_session_token";

export function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string | null): void {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch {
    // Storage can be full or disabled; the value then lives only for this call.
  }
}

export function getApiBaseUrl(): string {
  return readStorage(API_URL_KEY) || DEFAULT_API_URL;
}

export function getDashboardUrl(): string {
  return readStorage(DASHBOARD_URL_KEY) || DEFAULT_DASHBOARD_URL;
}

export function getSessionToken(): string | null {
  return readStorage(SESSION_TOKEN_KEY) || null;
}

export function setSessionToken(token: string): void {
  writeStorage(SESSION_TOKEN_KEY, token);
}

const tokenCleared = new Set<() => void>();

/** Calls `listener` whenever the stored token is removed (a sign-out, or a 401 of any request). */
export function onSessionTokenCleared(listener: () => void): () => void {
  tokenCleared.add(listener);
  return () => tokenCleared.delete(listener);
}

/** Removes the stored token; with `only`, only while it is still that token (a newer sign-in stays). */
export function clearSessionToken(only?: string): void {
  if (only !== undefined && getSessionToken() !== only) return;
  const had = getSessionToken() !== null;
  writeStorage(SESSION_TOKEN_KEY, null);
  if (had) for (const listener of [...tokenCleared]) listener();
}
