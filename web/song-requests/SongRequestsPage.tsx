import { Check, Play, RefreshCw, SkipForward, Trash2, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import type { SongRequestConfig } from "../schemas/song-requests";
import { apiFetch, guildPath, segment } from "../shell/api";
import { useGuild } from "../shell/guild";
import { useTranslation } from "../shell/i18n";
import { Card, Input, Label, Toggle } from "../shell/ui";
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

// What is on screen belongs to the server it was loaded from: after a change of server it stays
// until the new server answers, and edits and buttons meanwhile still go to that server.
type Owned<T> = { guildId: string; value: T };

const ACTION_BUTTON = "rounded-lg p-1.5 text-slate-400 transition-colors hover:bg-white/10 hover:text-white";

/** The page at /song-requests: the song request queue and settings of the selected server. */
export default function SongRequestsPage() {
  const { t } = useTranslation("studio.tools");
  const { selectedGuildId } = useGuild();

  const [settings, setSettings] = useState<Owned<SongRequestConfig> | null>(null);
  const [list, setList] = useState<Owned<SongRequest[]> | null>(null);
  const [targets, setTargets] = useState<MediaShareTarget[]>([]);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);

  const currentGuild = useRef<string | null>(selectedGuildId);
  const alive = useRef(true);
  // Bumped by every list load and delete: an answer to an older load would bring back what a
  // later delete removed, or show an earlier state.
  const listSeq = useRef(0);
  const saveSeq = useRef(0);
  const pendingSaves = useRef(0);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // The text field being typed in saves when it loses focus, and only when it was changed.
  const typed = useRef(false);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      if (savedTimer.current) clearTimeout(savedTimer.current);
    };
  }, []);

  const loadList = useCallback((guildId: string) => {
    const path = guildPath(guildId, "song-requests");
    if (!path) return;
    const seq = ++listSeq.current;
    apiFetch<unknown>(path).then(
      (answer) => {
        const read = readRequests(answer);
        if (read && alive.current && seq === listSeq.current && currentGuild.current === guildId) setList({ guildId, value: read });
      },
      () => undefined, // the list keeps what it had; the next refresh tries again
    );
  }, []);

  useEffect(() => {
    currentGuild.current = selectedGuildId;
    if (!selectedGuildId) return;
    const guildId = selectedGuildId;
    const stillHere = () => alive.current && currentGuild.current === guildId;

    const configPath = guildPath(guildId, "song-requests-config");
    if (configPath) {
      apiFetch<unknown>(configPath).then(
        (answer) => {
          const read = readConfig(answer);
          if (read && stillHere()) setSettings({ guildId, value: read });
        },
        () => undefined, // the page stays as it is
      );
    }
    loadList(guildId);
    const timer = setInterval(() => loadList(guildId), SONG_REQUEST_POLL_MS);
    void loadMediaShareTargets(guildId, (path) => apiFetch<unknown>(path)).then((read) => {
      if (read && stillHere()) setTargets(read);
    });
    return () => clearInterval(timer);
  }, [selectedGuildId, loadList]);

  const save = (next: SongRequestConfig) => {
    if (!settings) return;
    const { guildId } = settings;
    const path = guildPath(guildId, "song-requests-config");
    if (!path) return;
    const seq = ++saveSeq.current;
    setSettings({ guildId, value: next });
    pendingSaves.current++;
    setSaving(true);
    setSaved(false);
    if (savedTimer.current) clearTimeout(savedTimer.current);
    apiFetch<unknown>(path, { method: "PUT", body: JSON.stringify(configBody(next)) })
      .then(
        (answer) => {
          // Only the last save's answer is taken: an earlier one would undo a later edit on screen.
          if (!alive.current || seq !== saveSeq.current) return;
          const read = readConfig(answer);
          if (read) setSettings((s) => (s && s.guildId === guildId ? { guildId, value: read } : s));
          setSaved(true);
          savedTimer.current = setTimeout(() => setSaved(false), SAVED_MS);
        },
        () => undefined, // no message: the edited values stay on screen
      )
      .finally(() => {
        pendingSaves.current--;
        if (alive.current && pendingSaves.current === 0) setSaving(false);
      });
  };

  const edit = (change: Partial<SongRequestConfig>) => {
    typed.current = true;
    setSettings((s) => (s ? { guildId: s.guildId, value: { ...s.value, ...change } } : s));
  };

  const saveTyped = () => {
    if (!typed.current || !settings) return;
    typed.current = false;
    save(settings.value);
  };

  const act = (entry: SongRequest, action: "approve" | "play" | "reject" | "skip") => {
    if (!list) return;
    const guildId = list.guildId;
    const path = guildPath(guildId, `song-requests/${segment(entry.id)}/${action}`);
    if (!path) return;
    apiFetch<unknown>(path, { method: "POST" })
      .catch(() => undefined) // the refreshed list shows what the service did
      .then(() => {
        if (alive.current && currentGuild.current) loadList(currentGuild.current);
      });
  };

  const remove = (entry: SongRequest) => {
    if (!list) return;
    const guildId = list.guildId;
    const path = guildPath(guildId, `song-requests/${segment(entry.id)}`);
    if (!path) return;
    listSeq.current++;
    setList({ guildId, value: list.value.filter((r) => r.id !== entry.id) });
    // A refused delete shows up again with the next refresh.
    apiFetch<unknown>(path, { method: "DELETE" }).catch(() => undefined);
  };

  if (!settings) {
    return (
      <p className="p-8 text-sm text-slate-400" data-testid="song-requests-loading">
        {t("songRequests.loading")}
      </p>
    );
  }

  const config = settings.value;
  const { queue, history } = splitRequests(list?.value ?? []);
  const statusLabel = (r: SongRequest) => <span className="uppercase">{t(statusKey(r.status))}</span>;

  return (
    <div className="mx-auto flex max-w-4xl flex-col gap-4 p-8" data-testid="song-requests-page">
      <Card data-testid="song-requests-settings">
        <Toggle checked={config.enabled} onChange={(enabled) => save({ ...config, enabled })} label={t("songRequests.enabled")} />
        <div className="mt-4 grid gap-4 md:grid-cols-3">
          <Field id="sr-command" label={t("songRequests.command")}>
            <Input id="sr-command" type="text" value={config.commandName} onChange={(e) => edit({ commandName: e.target.value })} onBlur={saveTyped} />
          </Field>
          <Field id="sr-max-queue" label={t("songRequests.maxQueueLength")}>
            <Input
              id="sr-max-queue"
              type="number"
              value={config.maxQueueLength}
              onChange={(e) => edit({ maxQueueLength: Number(e.target.value) })}
              onBlur={saveTyped}
            />
          </Field>
          <Field id="sr-feed" label={t("songRequests.feedNowPlayingTo")}>
            <select
              id="sr-feed"
              className="w-full rounded-xl border border-white/10 bg-surface-900/70 px-3 py-2 text-sm text-slate-100 outline-none focus:border-brand-500"
              value={config.overlayWidgetId ?? ""}
              onChange={(e) => save({ ...config, overlayWidgetId: e.target.value || null })}
            >
              <option value="">{t("songRequests.dontPushToOverlay")}</option>
              {targets.map((target) => (
                <option key={target.widgetId} value={target.widgetId}>
                  {`${target.overlayName} — ${target.widgetName || t("songRequests.mediaShareFallback")}`}
                </option>
              ))}
            </select>
          </Field>
        </div>
        <div className="mt-4 flex flex-wrap gap-x-6 gap-y-2">
          <Checkbox checked={config.subOnlyMode} onChange={(subOnlyMode) => save({ ...config, subOnlyMode })}>
            {t("songRequests.subsOnly")}
          </Checkbox>
          <Checkbox checked={config.requireModApproval} onChange={(requireModApproval) => save({ ...config, requireModApproval })}>
            {t("songRequests.modApprovalRequired")}
          </Checkbox>
        </div>
        <p className="mt-3 text-xs text-slate-500">{t("songRequests.feedDescription")}</p>
        {(saved || saving) && (
          <p className="mt-2 text-xs text-emerald-400" data-testid="song-requests-save-state">
            {saved ? t("songRequests.saved") : t("songRequests.saving")}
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
        {queue.length === 0 ? (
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

function Field({ id, label, children }: { id: string; label: string; children: ReactNode }) {
  return (
    <div>
      <Label htmlFor={id}>{label}</Label>
      {children}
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

function Checkbox({ checked, onChange, children }: { checked: boolean; onChange: (checked: boolean) => void; children: ReactNode }) {
  return (
    <label className="inline-flex cursor-pointer items-center gap-2 text-sm text-slate-200">
      <input type="checkbox" className="h-4 w-4 accent-brand-500" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      {children}
    </label>
  );
}
