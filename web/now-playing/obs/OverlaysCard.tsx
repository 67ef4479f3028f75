import { useState } from "react";
import { Link } from "react-router-dom";
import { apiFetch } from "../../shell/api";
import { Badge, Button, TitledCard, LoadFailed } from "../../shell/ui";
import type { OverlayWithWidget } from "../page/data";
import type { NowPlayingTabProps } from "../page/tabs";
import { CHECKERED } from "../page/LivePreview";
import { errorText, holdsWidget, overlaySize, overlaysForAdding, widgetPlacement, widgetSummary } from "./obs-tab";

const THUMB_WIDTH = 128;

function Thumbnail({ overlay }: { overlay: OverlayWithWidget }) {
  const { width, height } = overlaySize(overlay);
  const pct = (v: number, of: number) => `${(v / of) * 100}%`;
  return (
    <div
      className="relative shrink-0 overflow-hidden rounded-lg border border-white/10"
      style={{ ...CHECKERED, width: THUMB_WIDTH, height: Math.round((THUMB_WIDTH * height) / width) }}
      aria-hidden="true"
    >
      {overlay.widgets.map((w, i) => (
        <span
          key={i}
          className="absolute rounded-sm bg-brand-500/70"
          style={{ left: pct(w.x, width), top: pct(w.y, height), width: pct(w.width, width), height: pct(w.height, height) }}
        />
      ))}
    </div>
  );
}

/** The overlays that hold the now-playing widget, and adding it to another one. */
export function OverlaysCard({
  guildId,
  config,
  flash,
  overlays,
  overlaysFailed,
  reloadOverlays,
}: Pick<NowPlayingTabProps, "guildId" | "config" | "flash" | "overlays" | "overlaysFailed" | "reloadOverlays">) {
  const [chosen, setChosen] = useState("");
  const [adding, setAdding] = useState(false);
  const holding = overlays?.filter(holdsWidget) ?? [];

  const add = async () => {
    const overlay = overlays?.find((o) => o.id === chosen);
    if (!overlay) return;
    setAdding(true);
    try {
      await apiFetch(`/guilds/${encodeURIComponent(guildId)}/overlays/${encodeURIComponent(overlay.id)}/widgets`, {
        method: "POST",
        body: JSON.stringify(widgetPlacement(overlay, config.layout.canvas)),
      });
      flash(`Toegevoegd aan "${overlay.name}". Open de overlay om hem te verslepen en te publiceren.`);
      setChosen("");
      reloadOverlays();
    } catch (error) {
      flash(errorText(error, "Toevoegen mislukt"), "bad");
    } finally {
      setAdding(false);
    }
  };

  return (
    <TitledCard title="Overlays met Now Playing">
      {overlays === null && overlaysFailed ? (
        <LoadFailed testId="np-overlays-load-failed" title="De overlays konden niet geladen worden." retryLabel="Opnieuw proberen" onRetry={reloadOverlays} />
      ) : overlays === null ? (
        <p className="text-sm text-slate-400">Laden…</p>
      ) : holding.length === 0 ? (
        <p className="text-sm text-slate-400">Nog in geen enkele overlay.</p>
      ) : (
        <ul className="flex flex-col gap-3" data-testid="np-obs-overlays">
          {holding.map((o) => (
            <li key={o.id} className="flex items-center gap-3 rounded-xl bg-white/5 p-3">
              <Thumbnail overlay={o} />
              <div className="min-w-0 flex-1">
                <p className="truncate font-medium text-white">{o.name}</p>
                <p className="text-xs text-slate-400">{widgetSummary(o)}</p>
              </div>
              <Badge tone={o.open ? "good" : "neutral"}>{o.open ? "open in OBS" : "niet open"}</Badge>
              <Link to={`/overlays/${encodeURIComponent(o.id)}`} className="text-sm font-medium text-brand-300 hover:text-brand-200">
                Openen in editor
              </Link>
            </li>
          ))}
        </ul>
      )}
      <div className="mt-5 border-t border-white/5 pt-4">
        <p className="font-medium text-white">Toevoegen aan een overlay</p>
        <p className="mt-1 text-xs text-slate-400">Komt linksonder; daarna verslepen en publiceren in de overlay-editor.</p>
        <div className="mt-2 flex gap-2">
          <select
            aria-label="Overlay"
            className="min-w-0 flex-1 rounded-xl border border-white/10 bg-surface-900/70 px-3 py-2 text-sm text-slate-100"
            value={chosen}
            onChange={(e) => setChosen(e.target.value)}
          >
            <option value="">Kies een overlay…</option>
            {overlaysForAdding(overlays ?? []).map((o) => (
              <option key={o.id} value={o.id}>
                {o.name}
              </option>
            ))}
          </select>
          <Button disabled={!chosen || adding} onClick={() => void add()}>
            Toevoegen
          </Button>
        </div>
      </div>
    </TitledCard>
  );
}
