import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { z } from "zod";
import { ApiError, apiFetch, apiUrl } from "./api";
import { useLatestRequest } from "./latest-request";
import { clearSessionToken, getSessionToken, onSessionTokenCleared, setSessionToken } from "./config";
import { openUrl } from "./native";
import { beginSignIn, finishSignIn } from "./sign-in";

const staffRoleSchema = z.enum(["OWNER", "ADMIN", "SUPPORT"]);

export const sessionUserSchema = z.object({
  discordId: z.string().min(1),
  username: z.string(),
  avatarUrl: z.string().nullable().optional().catch(null),
  staffRole: staffRoleSchema.nullable().optional().catch(null),
  language: z.string().nullable().optional().catch(null),
});
export type SessionUser = z.infer<typeof sessionUserSchema>;

export type SessionState =
  | { status: "loading" }
  | { status: "signed-out" }
  | { status: "signed-in"; user: SessionUser }
  | { status: "error"; message: string };

export interface SessionValue {
  state: SessionState;
  user: SessionUser | null;
  /** Opens the service's Discord sign-in in the system browser. */
  signIn: () => Promise<void>;
  /**
   * Takes the session token of a sign-in link and loads the account, only when the link answers a
   * pending sign-in of this program (its `state`) and no session is stored. Returns whether it did.
   */
  acceptToken: (token: string, state: string | null) => boolean;
  signOut: () => void;
  reload: () => void;
}

/** The answer of /auth/me, or a clear error when it is not an account. */
export function readSessionUser(answer: unknown): SessionUser {
  const candidate =
    answer && typeof answer === "object" && "user" in answer ? (answer as { user: unknown }).user : answer;
  const parsed = sessionUserSchema.safeParse(candidate);
  if (!parsed.success) throw new Error("unexpected");
  return parsed.data;
}

export const SIGN_IN_PATH = "/auth/discord";

export function signInUrl(state: string): string {
  return `${apiUrl(SIGN_IN_PATH)}?client=desktop&state=${encodeURIComponent(state)}`;
}

const SessionContext = createContext<SessionValue | null>(null);

export function SessionProvider({ children, unexpectedText }: { children: ReactNode; unexpectedText: string }) {
  const [state, setState] = useState<SessionState>(() =>
    getSessionToken() ? { status: "loading" } : { status: "signed-out" },
  );
  // A later load wins: an older answer never replaces what it loaded.
  const requests = useLatestRequest();

  const load = useCallback(() => {
    const latest = requests.begin();
    if (!getSessionToken()) {
      setState({ status: "signed-out" });
      return;
    }
    setState({ status: "loading" });
    apiFetch("/auth/me").then(
      (answer) => {
        if (!latest()) return;
        try {
          setState({ status: "signed-in", user: readSessionUser(answer) });
        } catch {
          setState({ status: "error", message: unexpectedText });
        }
      },
      (error: unknown) => {
        if (!latest()) return;
        if (error instanceof ApiError && error.status === 401) setState({ status: "signed-out" });
        else setState({ status: "error", message: error instanceof Error ? error.message : String(error) });
      },
    );
  }, [unexpectedText, requests]);

  useEffect(() => {
    load();
  }, [load]);

  // A 401 of any request (a background poll too) ends the session: back to the sign-in screen.
  useEffect(
    () =>
      onSessionTokenCleared(() => {
        requests.supersede();
        setState({ status: "signed-out" });
      }),
    [requests],
  );

  const value = useMemo<SessionValue>(
    () => ({
      state,
      user: state.status === "signed-in" ? state.user : null,
      signIn: async () => {
        await openUrl(signInUrl(beginSignIn()));
      },
      acceptToken: (token: string, state: string | null) => {
        // A live session is never swapped for another behind the user's back.
        if (getSessionToken() || !finishSignIn(state)) return false;
        setSessionToken(token);
        load();
        return true;
      },
      signOut: () => {
        requests.supersede(); // a load under way must not sign the user in again
        clearSessionToken();
        setState({ status: "signed-out" });
      },
      reload: load,
    }),
    [state, load, requests],
  );

  return <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
}

export function useSession(): SessionValue {
  const value = useContext(SessionContext);
  if (!value) throw new Error("useSession must be used within SessionProvider");
  return value;
}
