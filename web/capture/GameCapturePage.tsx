import clsx from "clsx";
import { Check, Copy, Gamepad2, KeyRound, Monitor, Plus, ShieldAlert, ShieldCheck, UserX, X } from "lucide-react";
import { Suspense, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { apiFetch, type ApiOptions } from "../shell/api";
import { useLatestRequest } from "../shell/latest-request";
import { copyToClipboard } from "../shell/clipboard";
import { getDashboardUrl } from "../shell/config";
import { NoServer, useGuild } from "../shell/guild";
import { useTranslation } from "../shell/i18n";
import { Badge, Button, Card, Input, LoadFailed } from "../shell/ui";
import {
  CaptureAccess,
  CaptureSession,
  CaptureSessionList,
  MAX_SESSION_NAME,
  ObsKeyAnswer,
  ViewerCredentials,
  type CaptureParticipant,
} from "../schemas/capture-sessions";
import { failureText } from "./capture";
import { FeedGrid } from "./FeedGrid";
import { useCaptureRoom, type RoomCredentials } from "./room";
import { inviteLink, obsGridLink, obsPlayerLink, readObsKey, stateKey, storeObsKey } from "./viewer";

const REFRESH_MS = 5000;
const COPIED_MS = 1500;

/** The studio page at /game-capture: the organisers' sessions, their players and live feeds. */
export default function GameCapturePage() {
  return (
    <Suspense fallback={<p className="p-8 text-sm text-slate-400">Loading…</p>}>
      <GameCapture />
    </Suspense>
  );
}

function GameCapture() {
  const { t } = useTranslation("studio.capture");
  const { selectedGuildId } = useGuild();
  if (!selectedGuildId) return <NoServer />;
  return (
    <div className="mx-auto max-w-7xl p-8" data-testid="game-capture">
      <h1 className="text-2xl font-bold text-white">{t("title")}</h1>
      <p className="mt-1 text-sm text-slate-400">{t("description")}</p>
      {/* Another server starts the panel afresh: its access, sessions and selection. */}
      <CaptureSessionsPanel key={selectedGuildId} guildId={selectedGuildId} />
    </div>
  );
}

function CaptureSessionsPanel({ guildId }: { guildId: string }) {
  const { t } = useTranslation("studio.capture");
  const base = `/guilds/${encodeURIComponent(guildId)}`;
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [sessions, setSessions] = useState<CaptureSession[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [name, setName] = useState("");
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Why the access check or the first list failed (null: an answer that could not be read).
  const [accessFailure, setAccessFailure] = useState<{ error: unknown } | null>(null);
  const [accessAttempt, setAccessAttempt] = useState(0);
  const [listFailure, setListFailure] = useState<{ error: unknown } | null>(null);
  const [listed, setListed] = useState(false);
  const requests = useLatestRequest();

  // A load under way: the refresh waits for it, so that one that never answers ends as a failure;
  // any other load replaces it and calls it off (the browser holds a second request of the same
  // address until the first ends).
  const loading = useRef<AbortController | null>(null);

  const load = useCallback(async ({ refresh = false } = {}) => {
    if (refresh && loading.current) return;
    loading.current?.abort();
    const mine = new AbortController();
    loading.current = mine;
    const current = requests.begin("load");
    const done = () => {
      if (loading.current === mine) loading.current = null;
    };
    let list: CaptureSession[];
    try {
      const parsed = CaptureSessionList.safeParse(await apiFetch<unknown>(`${base}/capture-sessions`, { signal: mine.signal }));
      if (!parsed.success) {
        if (current()) setListFailure({ error: null });
        return;
      }
      list = parsed.data;
    } catch (e) {
      if (current() && !mine.signal.aborted) setListFailure({ error: e }); // a list already shown stays
      return;
    } finally {
      done();
    }
    // A newer load is on its way: this answer may be older than what the page has done since.
    if (!current()) return;
    setListFailure(null);
    setListed(true);
    setSessions(list);
    setSelectedId((prev) =>
      prev !== null && list.some((s) => s.id === prev) ? prev : (list.find((s) => s.status === "open")?.id ?? null),
    );
  }, [base, requests]);

  useEffect(() => {
    let current = true;
    setAccessFailure(null);
    apiFetch<unknown>(`${base}/capture-access`).then(
      (answer) => {
        if (!current) return;
        const read = CaptureAccess.safeParse(answer);
        if (read.success) setEnabled(read.data.enabled === true);
        else setAccessFailure({ error: null });
      },
      // A failed check is no answer: the feature is not called off for it.
      (e: unknown) => current && setAccessFailure({ error: e }),
    );
    return () => {
      current = false;
    };
  }, [base, accessAttempt]);

  useEffect(() => {
    if (!enabled) return;
    void load();
    const timer = setInterval(() => void load({ refresh: true }), REFRESH_MS);
    return () => clearInterval(timer);
  }, [enabled, load]);

  const create = async () => {
    const trimmed = name.trim();
    if (!trimmed || creating) return;
    setError(null);
    setCreating(true);
    try {
      const created = CaptureSession.safeParse(await apiFetch<unknown>(`${base}/capture-sessions`, { method: "POST", body: JSON.stringify({ name: trimmed }) }));
      if (!created.success) throw new Error(t("errors.unexpected", { ns: "common" }));
      if (created.data.obsKey) storeObsKey(created.data.id, created.data.obsKey);
      if (!requests.mounted()) return;
      setName("");
      setSelectedId(created.data.id);
      void load();
    } catch (e) {
      if (requests.mounted()) setError(failureText(e));
    } finally {
      if (requests.mounted()) setCreating(false);
    }
  };

  const unexpected = t("errors.unexpected", { ns: "common" });
  const said = (failure: { error: unknown }) => (failure.error === null ? unexpected : failureText(failure.error));
  if (enabled === null && accessFailure) {
    return (
      <LoadFailed
        className="mt-6"
        testId="capture-access-failed"
        title={t("beta.accessFailed")}
        detail={said(accessFailure)}
        retryLabel={t("retry", { ns: "common" })}
        onRetry={() => setAccessAttempt((n) => n + 1)}
      />
    );
  }
  if (enabled === null) {
    return (
      <p className="mt-6 text-sm text-slate-400" data-testid="capture-loading">
        {t("loading")}
      </p>
    );
  }
  if (!enabled) {
    return (
      <Card className="mt-6 flex items-start gap-4" data-testid="capture-beta">
        <Gamepad2 size={28} className="shrink-0 text-brand-400" aria-hidden="true" />
        <div>
          <h2 className="text-base font-semibold text-white">{t("beta.title")}</h2>
          <p className="mt-1 text-sm text-slate-400">{t("beta.body")}</p>
        </div>
      </Card>
    );
  }

  const selected = sessions.find((s) => s.id === selectedId) ?? null;
  return (
    <div className="mt-6 flex flex-col gap-4">
      <div className="flex flex-wrap items-center gap-2" data-testid="session-bar">
        {sessions.map((s) => (
          <button
            key={s.id}
            type="button"
            onClick={() => setSelectedId(s.id)}
            aria-pressed={s.id === selectedId}
            className={clsx(
              "flex max-w-xs items-center gap-2 rounded-xl border px-3 py-2 text-sm transition-colors",
              s.id === selectedId ? "border-brand-500/60 bg-brand-500/15 text-white" : "border-white/10 bg-white/5 text-slate-300 hover:bg-white/10",
              s.status === "closed" && "opacity-50",
            )}
            data-testid="session-button"
          >
            <span className="min-w-0 truncate">{s.name}</span>
            <span className="rounded-full bg-white/10 px-1.5 text-xs tabular-nums">{s.participants.length}</span>
          </button>
        ))}
        <div className="flex min-w-[16rem] flex-1 items-center gap-2">
          <Input
            value={name}
            maxLength={MAX_SESSION_NAME}
            placeholder={t("session.namePlaceholder")}
            aria-label={t("session.namePlaceholder")}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void create();
            }}
          />
          <Button onClick={() => void create()} disabled={!name.trim() || creating} className="shrink-0">
            <Plus size={16} aria-hidden="true" />
            {t("session.create")}
          </Button>
        </div>
      </div>
      {error && (
        <p className="text-sm text-rose-400" role="alert" data-testid="session-error">
          {error}
        </p>
      )}
      {!listed && listFailure ? (
        <LoadFailed
          testId="sessions-load-failed"
          title={t("session.loadFailed")}
          detail={said(listFailure)}
          retryLabel={t("retry", { ns: "common" })}
          onRetry={() => void load()}
        />
      ) : selected ? (
        <CaptureSessionView key={selected.id} base={base} session={selected} reload={() => load()} />
      ) : (
        <p className="text-sm text-slate-400" data-testid="session-none">
          {t("session.none")}
        </p>
      )}
    </div>
  );
}

function CaptureSessionView({ base, session, reload }: { base: string; session: CaptureSession; reload: () => Promise<void> }) {
  const { t } = useTranslation("studio.capture");
  const path = `${base}/capture-sessions/${encodeURIComponent(session.id)}`;
  const open = session.status === "open";
  const [obsKey, setObsKey] = useState(() => readObsKey(session.id));
  const [credentials, setCredentials] = useState<RoomCredentials | null>(null);
  // Kept here, not in the grid: the grid goes while no feed is left.
  const [focusedIdentity, setFocused] = useState<string | null>(null);
  const { feeds, error } = useCaptureRoom(open ? credentials : null);
  const dashboard = getDashboardUrl();
  const [tokenFailure, setTokenFailure] = useState<string | null>(null);
  const [tokenAttempt, setTokenAttempt] = useState(0);
  // A refused kick, approve, new OBS key or end of the session, said in the links panel.
  const [actionFailure, setActionFailure] = useState<string | null>(null);
  const requests = useLatestRequest();
  const unexpected = t("errors.unexpected", { ns: "common" });

  useEffect(() => {
    if (!open) return;
    let current = true;
    setTokenFailure(null);
    apiFetch<unknown>(`${path}/viewer-token`, { method: "POST" }).then(
      (answer) => {
        if (!current) return;
        const read = ViewerCredentials.safeParse(answer);
        if (read.success) setCredentials(read.data);
        else setTokenFailure(unexpected);
      },
      (e: unknown) => current && setTokenFailure(failureText(e)),
    );
    return () => {
      current = false;
    };
  }, [open, path, tokenAttempt, unexpected]);

  const failed = (e: unknown) => {
    if (requests.mounted()) setActionFailure(`${t("session.actionFailed")} ${failureText(e)}`);
  };

  const act = (suffix: string, init: ApiOptions = { method: "POST" }) => {
    setActionFailure(null);
    return apiFetch(`${path}${suffix}`, init).then(reload, failed);
  };

  const newKey = () => {
    setActionFailure(null);
    return apiFetch<unknown>(`${path}/obs-key`, { method: "POST" }).then((answer) => {
      const read = ObsKeyAnswer.safeParse(answer);
      if (!read.success) throw new Error(unexpected);
      storeObsKey(session.id, read.data.obsKey);
      if (requests.mounted()) setObsKey(read.data.obsKey);
    }).catch(failed);
  };

  const byIdentity = useMemo(() => new Map(feeds.map((f) => [f.identity, f])), [feeds]);
  const participants = useMemo(() => new Map(session.participants.map((p) => [p.identity, p])), [session.participants]);

  return (
    <div className="flex flex-col gap-4" data-testid="session-view">
      {actionFailure && (
        <p className="text-sm text-rose-400" role="alert" data-testid="session-action-error">
          {actionFailure}
        </p>
      )}
      <div className="grid gap-4 lg:grid-cols-2">
        <Card className="flex flex-col gap-4" data-testid="links-panel">
          <CopyField label={t("links.invite")} value={inviteLink(dashboard, session.inviteCode)} hint={t("links.inviteHint")} />
          {obsKey ? (
            <>
              <CopyField label={t("links.obsGrid")} value={obsGridLink(dashboard, session.id, obsKey)} />
              <p className="text-xs text-slate-400">{t("links.obsPlayerHint")}</p>
            </>
          ) : (
            <p className="text-xs text-slate-400" data-testid="obs-hidden">
              {t("links.obsHidden")}
            </p>
          )}
          <div className="flex flex-wrap gap-2">
            <Button variant="secondary" onClick={() => void newKey()}>
              <KeyRound size={16} aria-hidden="true" />
              {obsKey ? t("links.rotate") : t("links.showNew")}
            </Button>
            {open && (
              <Button variant="danger" onClick={() => void act("", { method: "PATCH", body: JSON.stringify({ status: "closed" }) })}>
                <X size={16} aria-hidden="true" />
                {t("session.close")}
              </Button>
            )}
          </div>
        </Card>

        <Card data-testid="players-panel">
          <h2 className="mb-3 text-sm font-semibold text-white">
            {t("players.title")} · {session.participants.length}
          </h2>
          {session.participants.length === 0 ? (
            <p className="text-sm text-slate-400">{t("players.empty")}</p>
          ) : (
            <ul className="flex flex-col gap-2">
              {session.participants.map((p) => (
                <PlayerRow
                  key={p.identity}
                  participant={p}
                  hasTrack={Boolean(byIdentity.get(p.identity)?.track)}
                  stateText={t(stateKey(byIdentity.get(p.identity)))}
                  obsLink={obsKey ? obsPlayerLink(dashboard, session.id, p.discordUserId, obsKey) : null}
                  open={open}
                  onAction={(action) => void act(`/participants/${encodeURIComponent(p.discordUserId)}/${action}`)}
                />
              ))}
            </ul>
          )}
        </Card>
      </div>

      {open && (
        <div className="flex min-h-[12rem] flex-col gap-3 rounded-2xl bg-black p-4" data-testid="room-area">
          {error && (
            <p className="text-sm text-rose-400" role="alert" data-testid="room-error">
              {error}
            </p>
          )}
          {tokenFailure !== null ? (
            <LoadFailed
              testId="viewer-token-failed"
              title={t("grid.viewFailed")}
              detail={tokenFailure}
              retryLabel={t("retry", { ns: "common" })}
              onRetry={() => setTokenAttempt((n) => n + 1)}
            />
          ) : feeds.length === 0 ? (
            <div className="flex flex-1 flex-col items-center justify-center gap-2 text-sm text-slate-400" data-testid="grid-empty">
              <Monitor size={28} aria-hidden="true" />
              {t("grid.empty")}
            </div>
          ) : (
            <FeedGrid feeds={feeds} participants={participants} focusedIdentity={focusedIdentity} setFocused={setFocused} />
          )}
        </div>
      )}
    </div>
  );
}

function PlayerRow({
  participant: p,
  hasTrack,
  stateText,
  obsLink,
  open,
  onAction,
}: {
  participant: CaptureParticipant;
  hasTrack: boolean;
  stateText: string;
  obsLink: string | null;
  open: boolean;
  onAction: (action: "approve" | "unapprove" | "kick") => void;
}) {
  const { t } = useTranslation("studio.capture");
  return (
    <li className="flex flex-wrap items-center gap-3 rounded-xl bg-surface-900/40 p-2" data-testid="player-row" data-identity={p.identity}>
      {p.avatarUrl ? (
        <img src={p.avatarUrl} alt="" className="h-8 w-8 shrink-0 rounded-full" />
      ) : (
        <span className="h-8 w-8 shrink-0 rounded-full bg-surface-600" />
      )}
      <span className="min-w-0 flex-1">
        <span className="block truncate text-sm font-medium text-slate-100" data-testid="player-name">
          {p.displayName}
        </span>
        {p.team && <span className="block truncate text-xs text-slate-400">{p.team}</span>}
      </span>
      {p.source === "app" ? (
        <Badge tone="good">
          <ShieldCheck size={12} aria-hidden="true" />
          {t("source.app")}
        </Badge>
      ) : (
        <Badge tone="warning">
          <ShieldAlert size={12} aria-hidden="true" />
          {t("source.browser")}
        </Badge>
      )}
      {obsLink && <ObsPlayerLinkButton link={obsLink} />}
      <span data-testid="player-state">
        <Badge tone={hasTrack ? "good" : "neutral"}>{stateText}</Badge>
      </span>
      {open && (
        <span className="flex gap-1.5">
          {p.approved ? (
            <Button variant="secondary" className="px-3 py-1" onClick={() => onAction("unapprove")}>
              {t("players.unapprove")}
            </Button>
          ) : (
            <Button className="px-3 py-1" onClick={() => onAction("approve")}>
              {t("players.approve")}
            </Button>
          )}
          <Button variant="danger" className="px-2 py-1" onClick={() => onAction("kick")} title={t("players.kick")} aria-label={t("players.kick")}>
            <UserX size={16} aria-hidden="true" />
          </Button>
        </span>
      )}
    </li>
  );
}

/** A check mark for a moment after a copy that succeeded. */
function useCopy(): [boolean, (text: string) => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = (text: string) => {
    void copyToClipboard(text).then((ok) => {
      if (!ok) return;
      clearTimeout(timer.current);
      setCopied(true);
      timer.current = setTimeout(() => setCopied(false), COPIED_MS);
    });
  };
  return [copied, copy];
}

function CopyField({ label, value, hint }: { label: string; value: string; hint?: string }) {
  const [copied, copy] = useCopy();
  return (
    <div data-testid="copy-field">
      <p className="mb-1.5 text-[11px] font-semibold uppercase tracking-wider text-slate-400">{label}</p>
      <div className="flex items-center gap-2">
        <code className="min-w-0 flex-1 truncate rounded-lg bg-surface-900/70 px-3 py-2 text-xs text-slate-200" data-testid="copy-value">
          {value}
        </code>
        <button
          type="button"
          onClick={() => copy(value)}
          className="shrink-0 rounded-lg p-2 text-slate-400 hover:bg-white/10 hover:text-white"
          aria-label={label}
          data-copied={copied}
        >
          {copied ? <Check size={16} className="text-emerald-400" aria-hidden="true" /> : <Copy size={16} aria-hidden="true" />}
        </button>
      </div>
      {hint && <p className="mt-1 text-xs text-slate-500">{hint}</p>}
    </div>
  );
}

function ObsPlayerLinkButton({ link }: { link: string }) {
  const { t } = useTranslation("studio.capture");
  const [copied, copy] = useCopy();
  return (
    <button
      type="button"
      onClick={() => copy(link)}
      title={t("links.obsPlayer")}
      aria-label={t("links.obsPlayer")}
      className="inline-flex items-center gap-1 rounded-md border border-white/10 px-1.5 py-0.5 text-[11px] font-semibold text-slate-300 hover:bg-white/10"
      data-copied={copied}
    >
      {copied ? <Check size={12} className="text-emerald-400" aria-hidden="true" /> : null}
      OBS
    </button>
  );
}
