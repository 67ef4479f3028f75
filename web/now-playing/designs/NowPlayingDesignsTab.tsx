import { Check, Trash2, Undo2 } from "lucide-react";
import { useMemo, useState } from "react";
import type { NowPlayingConfig } from "../../schemas/now-playing-config";
import type { NowPlayingDesign } from "../../schemas/now-playing-design";
import { DESIGN_NAME_MAX, readSavedDesigns } from "../../schemas/now-playing-designs";
import { npDesignTemplates } from "../../schemas/now-playing-templates";
import { apiFetch, failureText } from "../../shell/api";
import { Button, TitledCard, Input } from "../../shell/ui";
import { NowPlayingCanvas } from "../canvas";
import { CHECKERED } from "../page/LivePreview";
import { sampleTracks } from "../page/samples";
import type { FlashTone } from "../page/tabs";

export type NowPlayingDesignsTabProps = {
  guildId: string;
  config: NowPlayingConfig;
  designs: unknown[];
  /** Takes the list or, for a change of the list as it then is, a function of it. */
  setDesigns: (designs: unknown[] | ((current: unknown[]) => unknown[])) => void;
  apply: (design: NowPlayingDesign) => void;
  undoLayout: NowPlayingDesign | null;
  onUndo: () => void;
  onEdit: () => void;
  flash: (text: string, tone?: FlashTone) => void;
};

const THUMB_W = 250;
const THUMB_H = 124;
const failure = failureText;

function DesignCard({ name, design, onApply, onDelete }: { name: string; design: NowPlayingDesign; onApply: () => void; onDelete?: () => void }) {
  return (
    <div className="group relative flex flex-col gap-2" data-testid="np-design-card" data-name={name}>
      <button
        type="button"
        onClick={onApply}
        aria-label={`${name}: Toepassen`}
        className="relative flex items-center justify-center overflow-hidden rounded-xl border border-white/10 hover:border-brand-500"
        style={{ ...CHECKERED, width: THUMB_W, height: THUMB_H }}
      >
        <NowPlayingCanvas layout={design} track={sampleTracks[0].track} boxWidth={THUMB_W} boxHeight={THUMB_H} still />
        <span className="absolute inset-0 hidden items-center justify-center bg-black/50 text-sm font-semibold text-white group-hover:flex">Toepassen</span>
      </button>
      <div className="flex items-center justify-between gap-2" style={{ width: THUMB_W }}>
        <span className="truncate text-sm text-slate-200">{name}</span>
        {onDelete && (
          <button
            type="button"
            onClick={onDelete}
            aria-label={`${name}: Verwijderen`}
            className="invisible inline-flex items-center gap-1 rounded px-1.5 py-0.5 text-xs text-slate-400 hover:bg-rose-500/20 hover:text-rose-300 group-hover:visible group-focus-within:visible"
          >
            <Trash2 size={13} aria-hidden="true" />
            Verwijderen
          </button>
        )}
      </div>
    </div>
  );
}

/** Built-in and saved designs to apply, and saving the design on stream under a name. */
export function NowPlayingDesignsTab({ guildId, config, designs, setDesigns, apply, undoLayout, onUndo, onEdit, flash }: NowPlayingDesignsTabProps) {
  const base = `/guilds/${encodeURIComponent(guildId)}/now-playing-designs`;
  // Built once per opening: every build makes new element ids.
  const builtIn = useMemo(() => npDesignTemplates.map((t) => ({ id: t.id, name: t.name, design: t.build() })), []);
  const saved = useMemo(() => readSavedDesigns(designs), [designs]);
  const [name, setName] = useState("");
  const [saving, setSaving] = useState(false);

  const remove = async (id: string) => {
    try {
      await apiFetch(`${base}/${encodeURIComponent(id)}`, { method: "DELETE" });
      // Taken from the list as it is when the answer comes: another delete or save may have
      // answered meanwhile, and the list of the click would bring its design back.
      setDesigns((current) => current.filter((d) => readSavedDesigns([d])[0]?.id !== id));
    } catch (error) {
      flash(failure(error, "Verwijderen mislukt"), "bad");
    }
  };

  const save = async () => {
    const trimmed = name.trim();
    if (!trimmed || saving) return;
    setSaving(true);
    try {
      const answer = await apiFetch<unknown>(base, { method: "POST", body: JSON.stringify({ name: trimmed, settings: { layout: config.layout } }) });
      setDesigns((current) => [answer, ...current]);
      setName("");
      flash("Ontwerp bewaard.");
    } catch (error) {
      flash(failure(error, "Bewaren mislukt"), "bad");
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="flex flex-col gap-4" data-testid="np-designs-tab">
      {undoLayout && (
        <div className="flex flex-wrap items-center gap-3 rounded-xl border border-emerald-500/30 bg-emerald-500/10 px-4 py-2 text-sm text-emerald-200" data-testid="np-applied">
          <Check size={15} aria-hidden="true" />
          Ander ontwerp toegepast.
          <Button variant="secondary" onClick={onUndo}>
            <Undo2 size={15} aria-hidden="true" />
            Ongedaan maken
          </Button>
          <Button variant="secondary" onClick={onEdit}>
            Verder aanpassen in de editor
          </Button>
        </div>
      )}
      <TitledCard title="Ingebouwde ontwerpen" description="Klik om toe te passen. Alles blijft daarna aanpasbaar in de editor." data-testid="np-builtin-designs">
        <div className="flex flex-wrap gap-4">
          {builtIn.map((d) => (
            <DesignCard key={d.id} name={d.name} design={d.design} onApply={() => apply(d.design)} />
          ))}
        </div>
      </TitledCard>
      <TitledCard title="Mijn ontwerpen" data-testid="np-saved-designs">
        {saved.length === 0 ? (
          <p className="text-sm text-slate-400">Nog geen eigen ontwerpen. Bewaar je huidige ontwerp hieronder om het later terug te zetten.</p>
        ) : (
          <div className="flex flex-wrap gap-4">
            {saved.map((d) => (
              <DesignCard key={d.id} name={d.name} design={d.settings.layout} onApply={() => apply(d.settings.layout)} onDelete={() => void remove(d.id)} />
            ))}
          </div>
        )}
        <div className="mt-5 flex flex-col gap-2 border-t border-white/5 pt-4">
          <p className="text-sm text-slate-300">Bewaar het ontwerp dat nu op stream staat.</p>
          <div className="flex flex-wrap gap-2">
            <Input
              id="np-design-name"
              aria-label="Naam van het ontwerp"
              placeholder="Naam van het ontwerp"
              maxLength={DESIGN_NAME_MAX}
              value={name}
              onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => e.key === "Enter" && void save()}
              className="max-w-xs"
            />
            <Button onClick={() => void save()} disabled={!name.trim() || saving}>
              Bewaren
            </Button>
          </div>
        </div>
      </TitledCard>
    </div>
  );
}
