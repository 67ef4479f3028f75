import { Check, Play, RefreshCw, SkipForward, Trash2, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import type { SongRequestConfig } from "../schemas/song-requests";
import { apiFetch, failureText, guildPath, segment } from "../shell/api";
import { forGuild, type ForGuild } from "../shell/for-guild";
import { NoServer, useGuild } from "../shell/guild";
import { useLatestRequest } from "../shell/latest-request";
import { useSaveQueue } from "../shell/save-queue";
import { useTranslation } from "../shell/i18n";
import { Card, Input, Label, LoadFailed, Toggle } from "../shell/ui";
import {
  configBody,
  loadMediaShareTargets,
  readConfig,
  readRequests,
  SAVED_MS,
  shownTitle,
  SONG_REQUEST_POLL_MS,
  splitRequests,
  statusKey,
  type MediaShareTarget,
  type SongRequest,
} from "./song-requests";

const ACTION_BUTTON = "rounded-lg p-1.5 text-slate-400 transition-colors hover:bg-white/10 hover:text-white";

type Field = keyof SongRequestConfig;

/** The page at /song-requests: the song request queue and settings of the selected server. */
export default function SongRequestsPage() {
  const { t } = useTranslation("studio.tools");
  const { selectedGuildId, reportOtherServerFailure } = useGuild();

  // Each holds the server it was loaded for; another server's data is never shown or edited.
  const [settings, setSettings] = useState<ForGuild<SongRequestConfig> | null>(null);
  const [loadError, setLoadError] = useState<ForGuild<unknown> | null>(null);
  const [list, setList] = useState<ForGuild<SongRequest[]> | null>(null);
  const [listError, setListError] = useState<ForGuild<unknown> | null>(null);
  const [targets, setTargets] = useState<ForGuild<MediaShareTarget[]> | null>(null);
  const [saveError, setSaveError] = useState<ForGuild<{ field: Field; error: unknown }> | null>(null);
  const [saveState, setSaveState] = useState<ForGuild<"saving" | "saved"> | null>(null);
  // A refused approve, play, reject, skip or delete, said above the queue.
  const [actionError, setActionError] = useState<ForGuild<string> | null>(null);

  const currentGuild = useRef<string | null>(selectedGuildId);
  // Every list load and delete starts a new "list": an answer to an older load would bring back
  // what a later delete removed, or show an earlier state. Only the latest "save" is answered.
  const requests = useLatestRequest();
  // What the service holds, per server: a save sends its change onto it, and once the last save
  // of a server is answered, the page shows it.
  const stored = useRef(new Map<string, SongRequestConfig>());
  // Saves of one server's settings go out one after another.
  const saves = useSaveQueue();
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // The text field being typed in saves when it loses focus, and only when it was changed.
  const typed = useRef(false);

  useEffect(
    () => () => {
      if (savedTimer.current) clearTimeout(savedTimer.current);
    },
    [],
  );

  // A list load under way, by its server: the refresh waits for it rather than piling up
  // requests on a slow service, and so a load that never answers ends as a failure. Any other
  // load (a retry, a refresh by hand) replaces it: the one replaced is called off, since the
  // browser holds a second request of the same address until the first ends.
  const listing = useRef(new Map<string, AbortController>());

  const loadList = useCallback((guildId: string, { refresh = false } = {}) => {
    const path = guildPath(guildId, "song-requests");
    if (!path || (refresh && listing.current.has(guildId))) return;
    listing.current.get(guildId)?.abort();
    const mine = new AbortController();
    listing.current.set(guildId, mine);
    const latest = requests.begin("list");
    const counts = () => latest() && currentGuild.current === guildId;
    apiFetch<unknown>(path, { signal: mine.signal }).then(
      (answer) => {
        const read = readRequests(answer);
        if (!counts()) return;
        if (read) {
          setList({ guildId, value: read });
          setListError(null);
        } else setListError({ guildId, value: null });
      },
      // A list already shown stays, and the next refresh tries again; with none, the failure shows.
      (error: unknown) => {
        if (counts() && !mine.signal.aborted) setListError({ guildId, value: error });
      },
    ).finally(() => {
      if (listing.current.get(guildId) === mine) listing.current.delete(guildId);
    });
  }, [requests]);

  const loadConfig = useCallback((guildId: string) => {
    const path = guildPath(guildId, "song-requests-config");
    if (!path) return;
    setLoadError(null);
    const stillHere = () => requests.mounted() && currentGuild.current === guildId;
    apiFetch<unknown>(path).then(
      (answer) => {
        const read = readConfig(answer);
        if (!stillHere()) return;
        if (!read) {
          setLoadError({ guildId, value: null });
          return;
        }
        stored.current.set(guildId, read);
        setSettings({ guildId, value: read });
      },
      (error: unknown) => {
        if (stillHere()) setLoadError({ guildId, value: error });
      },
    );
  }, [requests]);

  useEffect(() => {
    currentGuild.current = selectedGuildId;
    typed.current = false;
    if (!selectedGuildId) return;
    const guildId = selectedGuildId;
    loadConfig(guildId);
    loadList(guildId);
    const timer = setInterval(() => loadList(guildId, { refresh: true }), SONG_REQUEST_POLL_MS);
    void loadMediaShareTargets(guildId, (path) => apiFetch<unknown>(path)).then((read) => {
      if (read && requests.mounted() && currentGuild.current === guildId) setTargets({ guildId, value: read });
    });
    return () => clearInterval(timer);
  }, [selectedGuildId, loadConfig, loadList, requests]);

  const shown = forGuild(settings, selectedGuildId);

  const shownHere = (guildId: string) => requests.mounted() && currentGuild.current === guildId;

  const save = (change: Partial<SongRequestConfig>, field: Field) => {
    const guildId = selectedGuildId;
    const onScreen = forGuild(settings, guildId);
    // Only the settings on screen are ever saved, and only to the server they came from.
    if (!guildId || !onScreen) return;
    const path = guildPath(guildId, "song-requests-config");
    if (!path) return;
    setSettings({ guildId, value: { ...onScreen, ...change } });
    setSaveError(null);
    setSaveState({ guildId, value: "saving" });
    if (savedTimer.current) clearTimeout(savedTimer.current);
    // Sent when the saves before it are answered, as this change on what the service then holds.
    const send = () => {
      const base = stored.current.get(guildId) ?? onScreen;
      return apiFetch<unknown>(path, { method: "PUT", body: JSON.stringify(configBody({ ...base, ...change })) });
    };
    const showStored = () => {
      const held = stored.current.get(guildId);
      if (held) setSettings({ guildId, value: held });
    };
    saves.run(guildId, send).then(
      (answer) => {
        const read = readConfig(answer);
        if (read) stored.current.set(guildId, read);
        // A later save decides what is shown; another server's answer is never shown here.
        if (saves.busy(guildId) || !shownHere(guildId)) return;
        showStored();
        setSaveState({ guildId, value: "saved" });
        savedTimer.current = setTimeout(() => setSaveState(null), SAVED_MS);
      },
      (error: unknown) => {
        if (!shownHere(guildId)) {
          reportOtherServerFailure(guildId, failureText(error, t("songRequests.saveFailed")));
          return;
        }
        // The service's reason stays beside the field; once no save follows, the fields show
        // what the service holds.
        setSaveError({ guildId, value: { field, error } });
        if (saves.busy(guildId)) return;
        typed.current = false;
        showStored();
        setSaveState(null);
      },
    );
  };

  const edit = (change: Partial<SongRequestConfig>) => {
    typed.current = true;
    setSettings((s) => (s ? { guildId: s.guildId, value: { ...s.value, ...change } } : s));
  };

  const saveTyped = (field: Field) => {
    if (!typed.current || !shown) return;
    typed.current = false;
    save({ [field]: shown[field] }, field);
  };

  const act = (entry: SongRequest, action: "approve" | "play" | "reject" | "skip") => {
    const guildId = selectedGuildId;
    if (!guildId || !forGuild(list, guildId)) return;
    const path = guildPath(guildId, `song-requests/${segment(entry.id)}/${action}`);
    if (!path) return;
    setActionError(null);
    apiFetch<unknown>(path, { method: "POST" })
      .catch((error: unknown) => {
        if (shownHere(guildId)) setActionError({ guildId, value: joined(t("songRequests.actionFailed"), failureText(error, "")) });
      })
      .then(() => {
        // The refreshed list shows what the service did.
        if (requests.mounted() && currentGuild.current) loadList(currentGuild.current);
      });
  };

  const remove = (entry: SongRequest) => {
    const guildId = selectedGuildId;
    const entries = forGuild(list, guildId);
    if (!guildId || !entries) return;
    const path = guildPath(guildId, `song-requests/${segment(entry.id)}`);
    if (!path) return;
    requests.supersede("list");
    setActionError(null);
    setList({ guildId, value: entries.filter((r) => r.id !== entry.id) });
    apiFetch<unknown>(path, { method: "DELETE" }).catch((error: unknown) => {
      if (!shownHere(guildId)) return;
      // Refused: said, and the list shows at once what the service still holds.
      setActionError({ guildId, value: joined(t("songRequests.deleteFailed"), failureText(error, "")) });
      loadList(guildId);
    });
  };

  if (!selectedGuildId) return <NoServer />;

  if (!shown) {
    const failed = loadError && selectedGuildId && loadError.guildId === selectedGuildId ? loadError : null;
    if (failed) {
      return (
        <div className="p-8">
          <LoadFailed
            testId="song-requests-load-failed"
            title={t("songRequests.loadFailed")}
            detail={failureText(failed.value, "")}
            retryLabel={t("songRequests.retry")}
            onRetry={() => {
              loadConfig(failed.guildId);
              loadList(failed.guildId);
            }}
          />
        </div>
      );
    }
    return (
      <p className="p-8 text-sm text-slate-400" data-testid="song-requests-loading">
        {t("songRequests.loading")}
      </p>
    );
  }

  const fieldError = (field: Field) => {
    const failed = forGuild(saveError, selectedGuildId);
    return failed && failed.field === field ? failureText(failed.error, t("songRequests.saveFailed")) : null;
  };

  const config = shown;
  const shownList = forGuild(list, selectedGuildId);
  const failedList = !shownList && listError && listError.guildId === selectedGuildId ? listError : null;
  const { queue, history } = splitRequests(shownList ?? []);
  const saved = forGuild(saveState, selectedGuildId);
  const refused = forGuild(actionError, selectedGuildId);
  const feedChoices = forGuild(targets, selectedGuildId) ?? [];
  const onEnter = (field: Field) => (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") saveTyped(field);
  };
  const statusLabel = (r: SongRequest) => <span className="uppercase">{t(statusKey(r.status))}</span>;

  return (
    <div className="mx-auto flex max-w-4xl flex-col gap-4 p-8" data-testid="song-requests-page">
      <Card data-testid="song-requests-settings">
        <Toggle checked={config.enabled} onChange={(enabled) => save({ enabled }, "enabled")} label={t("songRequests.enabled")} />
        <FieldError text={fieldError("enabled")} />
        <div className="mt-4 grid gap-4 md:grid-cols-3">
          <Field id="sr-command" label={t("songRequests.command")} error={fieldError("commandName")}>
            <Input
              id="sr-command"
              type="text"
              value={config.commandName}
              onChange={(e) => edit({ commandName: e.target.value })}
              onBlur={() => saveTyped("commandName")}
              onKeyDown={onEnter("commandName")}
            />
          </Field>
          <Field id="sr-max-queue" label={t("songRequests.maxQueueLength")} error={fieldError("maxQueueLength")}>
            <Input
              id="sr-max-queue"
              type="number"
              value={config.maxQueueLength}
              onChange={(e) => edit({ maxQueueLength: Number(e.target.value) })}
              onBlur={() => saveTyped("maxQueueLength")}
              onKeyDown={onEnter("maxQueueLength")}
            />
          </Field>
          <Field id="sr-feed" label={t("songRequests.feedNowPlayingTo")} error={fieldError("overlayWidgetId")}>
            <select
              id="sr-feed"
              className="w-full rounded-xl border border-white/10 bg-surface-900/70 px-3 py-2 text-sm text-slate-100 outline-none focus:border-brand-500"
              value={config.overlayWidgetId ?? ""}
              onChange={(e) => save({ overlayWidgetId: e.target.value || null }, "overlayWidgetId")}
            >
              <option value="">{t("songRequests.dontPushToOverlay")}</option>
              {feedChoices.map((target) => (
                <option key={target.widgetId} value={target.widgetId}>
                  {`${target.overlayName} — ${target.widgetName || t("songRequests.mediaShareFallback")}`}
                </option>
              ))}
            </select>
          </Field>
        </div>
        <div className="mt-4 flex flex-wrap gap-x-6 gap-y-2">
          <Checkbox checked={config.subOnlyMode} onChange={(subOnlyMode) => save({ subOnlyMode }, "subOnlyMode")} error={fieldError("subOnlyMode")}>
            {t("songRequests.subsOnly")}
          </Checkbox>
          <Checkbox
            checked={config.requireModApproval}
            onChange={(requireModApproval) => save({ requireModApproval }, "requireModApproval")}
            error={fieldError("requireModApproval")}
          >
            {t("songRequests.modApprovalRequired")}
          </Checkbox>
        </div>
        <p className="mt-3 text-xs text-slate-500">{t("songRequests.feedDescription")}</p>
        {saved && (
          <p className="mt-2 text-xs text-emerald-400" data-testid="song-requests-save-state">
            {saved === "saved" ? t("songRequests.saved") : t("songRequests.saving")}
          </p>
        )}
      </Card>

      <Card data-testid="song-requests-queue">
        <div className="mb-3 flex items-center justify-between gap-3">
          <h2 className="text-sm font-semibold text-white">{t("songRequests.queue", { count: queue.length })}</h2>
          <button
            type="button"
            className={ACTION_BUTTON}
            title={t("songRequests.refresh")}
            aria-label={t("songRequests.refresh")}
            onClick={() => selectedGuildId && loadList(selectedGuildId)}
          >
            <RefreshCw size={16} aria-hidden="true" />
          </button>
        </div>
        {refused && (
          <p role="alert" className="mb-3 text-sm text-rose-300" data-testid="song-requests-action-error">
            {refused}
          </p>
        )}
        {failedList ? (
          <LoadFailed
            testId="song-requests-list-failed"
            title={t("songRequests.listFailed")}
            detail={failureText(failedList.value, "")}
            retryLabel={t("songRequests.retry")}
            onRetry={() => loadList(failedList.guildId)}
          />
        ) : queue.length === 0 ? (
          <p className="text-sm text-slate-400">{t("songRequests.noRequestsYet", { command: config.commandName })}</p>
        ) : (
          <ul className="flex flex-col gap-2">
            {queue.map((r) => (
              <li key={r.id} className="flex items-center gap-3 rounded-xl bg-white/5 px-3 py-2" data-testid="song-request">
                <div className="min-w-0 flex-1">
                  <p className="truncate text-sm text-slate-100" data-testid="song-request-title">
                    {shownTitle(r)}
                  </p>
                  <p className="text-xs text-slate-400" data-testid="song-request-meta">
                    {r.requestedBy} · {statusLabel(r)}
                  </p>
                </div>
                <div className="flex shrink-0 items-center gap-1">
                  {r.status === "PENDING" && (
                    <IconButton label={t("songRequests.approve")} onClick={() => act(r, "approve")}>
                      <Check size={16} aria-hidden="true" />
                    </IconButton>
                  )}
                  {r.status !== "PLAYING" && (
                    <>
                      <IconButton label={t("songRequests.playNow")} onClick={() => act(r, "play")}>
                        <Play size={16} aria-hidden="true" />
                      </IconButton>
                      <IconButton label={t("songRequests.reject")} onClick={() => act(r, "reject")}>
                        <X size={16} aria-hidden="true" />
                      </IconButton>
                    </>
                  )}
                  {r.status === "PLAYING" && (
                    <IconButton label={t("songRequests.skip")} onClick={() => act(r, "skip")}>
                      <SkipForward size={16} aria-hidden="true" />
                    </IconButton>
                  )}
                  <IconButton label={t("songRequests.delete")} onClick={() => remove(r)}>
                    <Trash2 size={16} aria-hidden="true" />
                  </IconButton>
                </div>
              </li>
            ))}
          </ul>
        )}
      </Card>

      {history.length > 0 && (
        <Card data-testid="song-requests-history">
          <h2 className="mb-3 text-sm font-semibold text-white">{t("songRequests.recentHistory")}</h2>
          <ul className="flex flex-col gap-1">
            {history.map((r) => (
              <li key={r.id} className="flex items-center gap-3 text-sm" data-testid="song-request-past">
                <span className="min-w-0 flex-1 truncate text-slate-300">
                  {shownTitle(r)} · {r.requestedBy}
                </span>
                <span className="shrink-0 text-xs text-slate-500">{statusLabel(r)}</span>
              </li>
            ))}
          </ul>
        </Card>
      )}
    </div>
  );
}

const joined = (text: string, detail: string) => (detail ? `${text} ${detail}` : text);

/** Why the service refused the last change of a field, shown beside it. */
function FieldError({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p role="alert" className="mt-1 text-xs text-rose-300" data-testid="song-requests-field-error">
      {text}
    </p>
  );
}

function Field({ id, label, error, children }: { id: string; label: string; error: string | null; children: ReactNode }) {
  return (
    <div>
      <Label htmlFor={id}>{label}</Label>
      {children}
      <FieldError text={error} />
    </div>
  );
}

function IconButton({ label, onClick, children }: { label: string; onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" className={ACTION_BUTTON} title={label} aria-label={label} onClick={onClick}>
      {children}
    </button>
  );
}

function Checkbox({
  checked,
  onChange,
  error,
  children,
}: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  error: string | null;
  children: ReactNode;
}) {
  return (
    <div>
      <label className="inline-flex cursor-pointer items-center gap-2 text-sm text-slate-200">
        <input type="checkbox" className="h-4 w-4 accent-brand-500" checked={checked} onChange={(e) => onChange(e.target.checked)} />
        {children}
      </label>
      <FieldError text={error} />
    </div>
  );
}
