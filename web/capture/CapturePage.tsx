import clsx from "clsx";
import { Gamepad2, Pause, Play, RefreshCw, ShieldCheck, Square, TriangleAlert } from "lucide-react";
import { Suspense, useCallback, useEffect, useReducer, useState } from "react";
import { useSearchParams } from "react-router-dom";
import { ApiError, apiFetch } from "../shell/api";
import { useLatestRequest } from "../shell/latest-request";
import { invoke, subscribe } from "../shell/native";
import { useTranslation } from "../shell/i18n";
import { Button, Card, Input, LoadFailed } from "../shell/ui";
import {
  failureText,
  joinBody,
  joinPath,
  normalizeCode,
  readStatus,
  readWindows,
  TEAM_MAX,
  windowLabel,
  type CaptureJoinInfo,
  type CaptureStatus,
} from "./capture";
import { initialJoinState, isActive, joinReducer } from "./join-state";
import { loadKnownGames } from "./known-games";

const SCAN_MS = 3000;

// The stop of the page last left (or replaced by a new invitation): a start waits for it, so that
// the end it reports is not taken for the end of the new capture.
let leaving: Promise<unknown> = Promise.resolve();
const stopOnLeave = () => {
  leaving = invoke("capture_stop").catch(() => undefined);
};

type JoinAnswer = { url: string; token: string };

function readJoinInfo(answer: unknown): CaptureJoinInfo | null {
  if (!answer || typeof answer !== "object") return null;
  const a = answer as Record<string, unknown>;
  if (typeof a.name !== "string" || typeof a.guildName !== "string") return null;
  return {
    name: a.name,
    guildName: a.guildName,
    guildIconUrl: typeof a.guildIconUrl === "string" ? a.guildIconUrl : null,
    consentVersion: a.consentVersion,
  };
}

function readJoinAnswer(answer: unknown): JoinAnswer | null {
  if (!answer || typeof answer !== "object") return null;
  const { url, token } = answer as Record<string, unknown>;
  return typeof url === "string" && url && typeof token === "string" && token ? { url, token } : null;
}

/** The page at /capture: a player joins the capture session of an invitation and streams a game. */
export default function CapturePage() {
  const [params] = useSearchParams();
  const code = normalizeCode(params.get("code"));
  const team = params.get("team") ?? "";
  return (
    <Suspense fallback={<p className="p-8 text-sm text-slate-400">Loading…</p>}>
      {/* A new invitation starts the page afresh: the earlier session's capture and state end. */}
      <CaptureJoin key={code} code={code} initialTeam={team} />
    </Suspense>
  );
}

function CaptureJoin({ code, initialTeam }: { code: string; initialTeam: string }) {
  const { t } = useTranslation("studio.capture");
  const path = joinPath(code);

  const [state, dispatch] = useReducer(joinReducer, initialTeam, initialJoinState);
  const { info, invalid, windows, selected, consent, team, status, busy, error, captured } = state;

  const requests = useLatestRequest();
  const active = isActive(state);
  // The invitation could not be read (no answer, a server error): not the same as a link that is gone.
  const [infoFailure, setInfoFailure] = useState<{ error: unknown } | null>(null);
  const [infoAttempt, setInfoAttempt] = useState(0);

  useEffect(() => {
    dispatch({ type: "team", team: initialTeam });
  }, [initialTeam]);

  useEffect(() => {
    if (!path) return;
    let current = true;
    setInfoFailure(null);
    apiFetch<unknown>(path).then(
      (answer) => {
        if (!current) return;
        const read = readJoinInfo(answer);
        if (read) dispatch({ type: "info", info: read });
        else setInfoFailure({ error: null });
      },
      (error: unknown) => {
        if (!current) return;
        // Only the service saying the invitation is unknown or over makes the link invalid.
        if (error instanceof ApiError && (error.status === 404 || error.status === 410)) dispatch({ type: "info", info: null });
        else setInfoFailure({ error });
      },
    );
    return () => {
      current = false;
    };
  }, [path, infoAttempt]);

  // Listening runs from opening to leaving; leaving also stops the capture, running or not.
  useEffect(() => {
    const stopListening = subscribe<unknown>("capture-status", (payload) => {
      const next = readStatus(payload);
      if (next) dispatch({ type: "status", status: next });
    });
    return () => {
      stopListening();
      stopOnLeave();
    };
  }, []);

  const scan = useCallback(async () => {
    const current = requests.begin("scan");
    const known = await loadKnownGames();
    let answer: unknown;
    try {
      answer = await invoke("capture_list_games", { known });
    } catch {
      return; // this scan is dropped; the list keeps what it had
    }
    const list = readWindows(answer);
    if (!list || !current()) return;
    dispatch({ type: "scanned", windows: list });
  }, [requests]);

  useEffect(() => {
    if (active) return;
    void scan();
    const timer = setInterval(() => void scan(), SCAN_MS);
    return () => {
      clearInterval(timer);
      requests.supersede("scan"); // an answer still on its way belongs to the stopped schedule
    };
  }, [active, scan, requests]);

  const start = async () => {
    const w = windows.find((x) => x.hwnd === selected);
    if (!info || !w || !path || !consent || busy) return;
    dispatch({ type: "start" });
    await leaving;
    if (!requests.mounted()) return;
    dispatch({ type: "starting" });
    try {
      const answer = await apiFetch<unknown>(path, { method: "POST", body: JSON.stringify(joinBody(info.consentVersion, team)) });
      const join = readJoinAnswer(answer);
      if (!join) throw new Error(t("errors.unexpected", { ns: "common" }));
      // Left while the join was under way: that leave's stop has run, and nothing starts now.
      if (!requests.mounted()) return;
      await invoke("capture_start", { hwnd: w.hwnd, path: w.path, url: join.url, token: join.token });
      if (!requests.mounted()) {
        // The page was left while the start was in flight: that leave's stop came too early.
        stopOnLeave();
        return;
      }
      dispatch({ type: "started", window: w });
    } catch (e) {
      if (requests.mounted()) dispatch({ type: "startFailed", text: failureText(e) });
    }
  };

  const togglePause = () => {
    invoke("capture_pause", { paused: status?.state !== "paused" }).catch(() => undefined);
  };

  const stop = async () => {
    dispatch({ type: "stop" });
    await invoke("capture_stop").catch(() => undefined);
    if (requests.mounted()) dispatch({ type: "stopped" });
  };

  if (!path || invalid) {
    return (
      <p className="p-8 text-sm text-slate-300" data-testid="capture-invalid">
        {t("join.invalid")}
      </p>
    );
  }
  if (!info && infoFailure !== null) {
    return (
      <div className="p-8">
        <LoadFailed
          testId="capture-load-failed"
          title={t("join.loadFailed")}
          detail={infoFailure.error === null ? t("errors.unexpected", { ns: "common" }) : failureText(infoFailure.error)}
          retryLabel={t("retry", { ns: "common" })}
          onRetry={() => setInfoAttempt((n) => n + 1)}
        />
      </div>
    );
  }
  if (!info) {
    return (
      <p className="p-8 text-sm text-slate-400" data-testid="capture-loading">
        {t("loading")}
      </p>
    );
  }

  const shown = captured ?? windows.find((w) => w.hwnd === selected) ?? null;

  return (
    <div className="mx-auto max-w-2xl p-8" data-testid="capture-page">
      <header className="mb-6 flex items-center gap-4">
        {info.guildIconUrl ? (
          <img src={info.guildIconUrl} alt="" className="h-12 w-12 rounded-2xl" />
        ) : (
          <div className="flex h-12 w-12 items-center justify-center rounded-2xl bg-brand-500/20 text-brand-400">
            <Gamepad2 size={24} aria-hidden="true" />
          </div>
        )}
        <div className="min-w-0">
          <p className="truncate text-[11px] font-semibold uppercase tracking-wider text-slate-400" data-testid="capture-guild">
            {info.guildName}
          </p>
          <h1 className="truncate text-2xl font-bold text-white" data-testid="capture-title">
            {info.name}
          </h1>
        </div>
      </header>

      {active && status ? (
        <ActiveView
          status={status}
          game={shown ? windowLabel(shown) : ""}
          onPause={togglePause}
          onStop={() => void stop()}
        />
      ) : (
        <div className="flex flex-col gap-4" data-testid="capture-inactive">
          {status?.state === "ended" && (
            <p className="rounded-xl bg-white/5 px-4 py-3 text-sm text-slate-200" data-testid="capture-ended">
              {t("join.ended")}
            </p>
          )}

          <Card>
            <div className="mb-3 flex items-center justify-between gap-3">
              <h2 className="text-sm font-semibold text-white">{t("app.found")}</h2>
              <button
                type="button"
                onClick={() => void scan()}
                className="rounded-lg p-1.5 text-slate-400 hover:bg-white/10 hover:text-white"
                aria-label={t("app.rescan")}
                title={t("app.rescan")}
              >
                <RefreshCw size={16} aria-hidden="true" />
              </button>
            </div>
            {windows.length === 0 ? (
              <p className="text-sm text-slate-400" data-testid="capture-no-game">
                {t("app.noGame")}
              </p>
            ) : (
              <div className="flex flex-col gap-2" role="radiogroup" data-testid="game-list">
                {windows.map((w) => (
                  <label
                    key={w.hwnd}
                    className={clsx(
                      "flex cursor-pointer items-center gap-3 rounded-xl border p-3 transition-colors",
                      w.hwnd === selected ? "border-brand-500/60 bg-brand-500/10" : "border-white/5 bg-surface-900/40 hover:bg-white/5",
                    )}
                  >
                    <input
                      type="radio"
                      name="game"
                      value={String(w.hwnd)}
                      checked={w.hwnd === selected}
                      onChange={() => dispatch({ type: "select", hwnd: w.hwnd })}
                      className="accent-brand-500"
                    />
                    <span className="min-w-0 flex-1">
                      <span className="block truncate text-sm font-medium text-slate-100">{windowLabel(w)}</span>
                      <span className="block truncate text-xs text-slate-400">
                        {w.exe} · {t(`app.reason.${w.reason}`)} · {w.minimized ? t("state.away") : `${w.width}×${w.height}`}
                      </span>
                    </span>
                  </label>
                ))}
              </div>
            )}
          </Card>

          <Card>
            <h2 className="mb-3 flex items-center gap-2 text-sm font-semibold text-white">
              <ShieldCheck size={18} className="text-emerald-400" aria-hidden="true" />
              {t("consent.title")}
            </h2>
            <ul className="flex list-disc flex-col gap-1.5 ps-5 text-sm text-slate-300">
              <li>{t("consent.window")}</li>
              <li>{t("consent.noMic")}</li>
              <li>{t("consent.who", { server: info.guildName })}</li>
              <li className="list-none text-amber-300">
                <span className="-ms-5 inline-flex items-start gap-1.5">
                  <TriangleAlert size={14} className="mt-0.5 shrink-0" aria-hidden="true" />
                  {t("consent.overlay")}
                </span>
              </li>
              <li>{t("consent.stop")}</li>
            </ul>
            <label className="mt-4 flex cursor-pointer items-center gap-2 text-sm text-slate-100">
              <input
                type="checkbox"
                checked={consent}
                onChange={(e) => dispatch({ type: "consent", consent: e.target.checked })}
                className="h-4 w-4 accent-brand-500"
              />
              {t("consent.agree")}
            </label>
          </Card>

          <Input
            value={team}
            maxLength={TEAM_MAX}
            placeholder={t("join.teamPlaceholder")}
            aria-label={t("join.teamPlaceholder")}
            onChange={(e) => dispatch({ type: "team", team: e.target.value })}
          />

          <Button onClick={() => void start()} disabled={!consent || selected === null || busy} data-testid="start-capture">
            {busy ? t("loading") : t("app.start")}
          </Button>

          {error && (
            <p className="text-sm text-rose-400" role="alert" data-testid="capture-error">
              {error}
            </p>
          )}
        </div>
      )}
    </div>
  );
}

function ActiveView({
  status,
  game,
  onPause,
  onStop,
}: {
  status: CaptureStatus;
  game: string;
  onPause: () => void;
  onStop: () => void;
}) {
  const { t } = useTranslation("studio.capture");
  const live = status.state === "live";
  const label = live ? t("join.live") : t(`state.${status.state === "waiting" ? "connecting" : status.state}`);
  const paused = status.state === "paused";
  return (
    <Card accent={live ? "emerald" : "amber"} data-testid="capture-active">
      <div className="flex items-center gap-2 text-sm font-semibold text-white">
        <span className={clsx("h-2.5 w-2.5 rounded-full", live ? "bg-emerald-400" : "bg-amber-400")} />
        <span data-testid="capture-state">{label}</span>
      </div>
      <div className="mt-4 flex items-center justify-between gap-3 rounded-xl bg-surface-900/50 px-4 py-3">
        <span className="min-w-0 truncate text-sm text-slate-100" data-testid="capture-game">
          {game}
        </span>
        <span className="shrink-0 text-xs tabular-nums text-slate-400" data-testid="capture-size">
          {status.width > 0 ? `${status.width}×${status.height} · ${status.fps} fps` : "…"}
        </span>
      </div>
      {status.state === "waiting" && (
        <p className="mt-3 text-sm text-amber-300" data-testid="capture-waiting">
          {t("app.waiting")}
        </p>
      )}
      <p className="mt-3 text-xs text-slate-400">{t("app.blackTip")}</p>
      <div className="mt-5 flex gap-2">
        <Button variant="secondary" onClick={onPause}>
          {paused ? <Play size={16} aria-hidden="true" /> : <Pause size={16} aria-hidden="true" />}
          {paused ? t("join.resume") : t("join.pause")}
        </Button>
        <Button variant="danger" onClick={onStop}>
          <Square size={16} aria-hidden="true" />
          {t("join.stop")}
        </Button>
      </div>
    </Card>
  );
}
