import { Download, RefreshCw, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "./i18n";
import { invoke, subscribe } from "./native";

export const UPDATE_CHECK_DELAY_MS = 3000;
export const UPDATE_PROGRESS_EVENT = "updater://progress";

export type UpdateOffer = { version: string; notes: string };

/** The check's answer: null when there is nothing newer, else the offered version and notes. */
export function readUpdateOffer(answer: unknown): UpdateOffer | null {
  if (!answer || typeof answer !== "object") return null;
  const a = answer as Record<string, unknown>;
  if (typeof a.version !== "string" || !a.version) return null;
  const notes = typeof a.notes === "string" ? a.notes : typeof a.body === "string" ? a.body : "";
  return { version: a.version, notes };
}

type Phase =
  | { kind: "none" }
  | { kind: "offered"; offer: UpdateOffer }
  | { kind: "installing"; offer: UpdateOffer; downloaded: number; total: number | null }
  | { kind: "installed"; offer: UpdateOffer }
  | { kind: "failed"; offer: UpdateOffer; message: string };

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function UpdateBanner() {
  const { t } = useTranslation("shell");
  const [phase, setPhase] = useState<Phase>({ kind: "none" });
  const [dismissed, setDismissed] = useState(false);
  const progress = useRef({ downloaded: 0, total: null as number | null });

  useEffect(() => {
    let alive = true;
    const timer = setTimeout(() => {
      invoke("plugin:updater|check", {}).then(
        (answer: unknown) => {
          const offer = readUpdateOffer(answer);
          if (alive && offer) setPhase({ kind: "offered", offer });
        },
        (error: unknown) => console.warn("update check:", error),
      );
    }, UPDATE_CHECK_DELAY_MS);
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, []);

  if (dismissed || phase.kind === "none") return null;
  const offer = phase.offer;

  const install = () => {
    progress.current = { downloaded: 0, total: null };
    setPhase({ kind: "installing", offer, downloaded: 0, total: null });
    const stop = subscribe<Record<string, unknown>>(UPDATE_PROGRESS_EVENT, (p) => {
      if (!p || typeof p !== "object") return;
      // {event: "Started" | "Progress" | "Finished", chunkLength?, downloaded?, contentLength?}
      const chunk = typeof p.chunkLength === "number" ? p.chunkLength : 0;
      const total = typeof p.contentLength === "number" && p.contentLength > 0 ? p.contentLength : null;
      const downloaded = typeof p.downloaded === "number" ? p.downloaded : progress.current.downloaded + chunk;
      progress.current = { downloaded, total: total ?? progress.current.total };
      setPhase((cur) => (cur.kind === "installing" ? { ...cur, ...progress.current } : cur));
    });
    invoke("plugin:updater|download_and_install", {}).then(
      () => {
        stop();
        setPhase({ kind: "installed", offer });
      },
      (error: unknown) => {
        stop();
        setPhase({ kind: "failed", offer, message: messageOf(error) });
      },
    );
  };

  const restart = () => {
    invoke("plugin:process|restart", {}).catch((error: unknown) =>
      setPhase({ kind: "failed", offer, message: messageOf(error) }),
    );
  };

  let percent: number | null = null;
  if (phase.kind === "installing" && phase.total) {
    percent = Math.min(100, Math.round((phase.downloaded / phase.total) * 100));
  }

  const primary = "inline-flex items-center gap-1.5 rounded-lg bg-brand-500 px-3 py-1 text-xs font-semibold text-white hover:bg-brand-400 disabled:opacity-60";
  return (
    <div role="status" data-testid="update-banner" className="flex shrink-0 items-center gap-3 border-b border-brand-500/30 bg-brand-500/10 px-4 py-2 text-sm">
      <Download size={16} className="shrink-0 text-brand-400" />
      <div className="min-w-0 flex-1">
        <span className="font-semibold text-white">{t("update.available", { version: offer.version })}</span>
        {phase.kind === "installing" && (
          <span className="ml-3 text-slate-300">
            {percent === null ? t("update.downloading") : t("update.downloadingPercent", { percent })}
          </span>
        )}
        {phase.kind === "installed" && <span className="ml-3 text-emerald-300">{t("update.installed")}</span>}
        {phase.kind === "failed" && <span className="ml-3 text-rose-300">{t("update.failed", { message: phase.message })}</span>}
        {offer.notes && phase.kind === "offered" && <p className="truncate text-xs text-slate-400" title={offer.notes}>{offer.notes}</p>}
        {phase.kind === "installing" && (
          <div className="mt-1 h-1 w-full max-w-xs overflow-hidden rounded bg-white/10">
            <div className="h-full bg-brand-500 transition-all" style={{ width: `${percent ?? 5}%` }} />
          </div>
        )}
      </div>
      {(phase.kind === "offered" || phase.kind === "failed") && (
        <button type="button" className={primary} onClick={install}>
          {t("update.install")}
        </button>
      )}
      {phase.kind === "installed" && (
        <button type="button" className={primary} onClick={restart}>
          <RefreshCw size={12} />
          {t("update.restart")}
        </button>
      )}
      {phase.kind !== "installing" && (
        <button type="button" className="rounded p-1 text-slate-400 hover:bg-white/10 hover:text-white" aria-label={t("update.dismiss")} title={t("update.dismiss")} onClick={() => setDismissed(true)}>
          <X size={14} />
        </button>
      )}
    </div>
  );
}
