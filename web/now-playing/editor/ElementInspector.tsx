import { Copy, Trash2 } from "lucide-react";
import { memo, useCallback, useRef } from "react";
import { npElementLabels, type NowPlayingElement, type NpProps } from "../../schemas/now-playing-design";
import type { AudioLevelSource } from "../canvas";
import { SegmentedField, SelectField, ToggleField } from "../../shell/ui";
import { ColorField, CommitNumber, InspectorGroup, RangeField, TextField } from "./controls";
import { elementFieldGroups, fieldVisible, type Field } from "./fields";
import { elementIcons } from "./icons";
import { ImageUploadButton } from "./ImageUploadButton";

const ANIM_IN = [
  ["none", "Geen"],
  ["fade", "Vervagen"],
  ["slideL", "Van links"],
  ["slideR", "Van rechts"],
  ["slideU", "Van onder"],
  ["slideD", "Van boven"],
  ["pop", "Pop"],
  ["blur", "Scherpstellen"],
] as const;
const ANIM_CHANGE = [
  ["none", "Geen"],
  ["fade", "Overvloeien"],
  ["flip", "Omdraaien"],
  ["slide", "Doorschuiven"],
  ["typewriter", "Typemachine"],
] as const;
const WHEN = [
  ["always", "Altijd"],
  ["playing", "Alleen bij afspelen"],
  ["paused", "Alleen bij pauze"],
  ["request", "Alleen bij song request"],
] as const;

export type ElementInspectorProps = {
  guildId: string;
  element: NowPlayingElement;
  audio: AudioLevelSource | null;
  /** Every edit of the element, recorded. */
  onChange: (element: NowPlayingElement) => void;
  onDuplicate: () => void;
  onDelete: () => void;
  /** The design holds as many elements as it may: no duplicate. */
  full: boolean;
};

function FieldControl({ field, p, set }: { field: Field; p: NpProps; set: (key: string, value: string | number | boolean) => void }) {
  const value = p[field.key];
  const change = (v: string | number | boolean) => set(field.key, v);
  switch (field.kind) {
    case "range":
      return <RangeField label={field.label} value={value} min={field.min} max={field.max} step={field.step} unit={field.unit} onChange={change} />;
    case "seg":
      return <SegmentedField label={field.label} options={field.options} value={value} onChange={change} />;
    case "sel":
      return <SelectField label={field.label} options={field.options} value={value} onChange={change} />;
    case "col":
      return <ColorField label={field.label} value={value} onChange={change} />;
    case "tog":
      return <ToggleField label={field.label} value={value} onChange={change} />;
    case "txt":
      return <TextField label={field.label} value={value} placeholder={field.placeholder} tokens={field.tokens} onChange={change} />;
  }
}

// Apart from the box fields, so a drag (which changes only the box) leaves these as they are.
const TypeGroups = memo(function TypeGroups({ type, p, set }: { type: NowPlayingElement["type"]; p: NpProps; set: (key: string, value: string | number | boolean) => void }) {
  return (
    <>
      {elementFieldGroups(type).map((group) => (
        <InspectorGroup key={group.title} title={group.title} open={group.open}>
          {group.fields
            .filter((f) => fieldVisible(type, f.key, p))
            .map((f) => (
              <FieldControl key={f.key} field={f} p={p} set={set} />
            ))}
        </InspectorGroup>
      ))}
    </>
  );
});

/** The selected element's properties. */
export const ElementInspector = memo(function ElementInspector({ guildId, element: el, audio, onChange, onDuplicate, onDelete, full }: ElementInspectorProps) {
  const Icon = elementIcons[el.type];
  const label = npElementLabels[el.type];
  const latest = useRef({ el, onChange });
  latest.current = { el, onChange };
  const set = useCallback((key: string, value: string | number | boolean) => {
    const { el: now, onChange: change } = latest.current;
    change({ ...now, p: { ...now.p, [key]: value } });
  }, []);
  const box = (key: "x" | "y" | "w" | "h", name: string, min: number, max: number) => (
    <label className="flex items-center gap-2 text-xs text-slate-400">
      <span className="w-14">{name}</span>
      <CommitNumber label={name} value={el[key]} min={min} max={max} onCommit={(v) => onChange({ ...el, [key]: v })} />
    </label>
  );

  return (
    <div className="flex flex-col gap-3" data-testid="np-inspector">
      <div className="flex items-center gap-2">
        <Icon size={16} className="shrink-0 text-slate-400" aria-hidden="true" />
        <input
          type="text"
          aria-label="Naam"
          maxLength={60}
          placeholder={label}
          value={el.name ?? ""}
          onChange={(e) => {
            const { name: _old, ...rest } = el;
            onChange(e.target.value === "" ? rest : { ...el, name: e.target.value });
          }}
          className="min-w-0 flex-1 rounded-lg border border-white/10 bg-surface-900/70 px-2 py-1 text-sm text-slate-100 outline-none focus:border-brand-500"
        />
      </div>
      <div className="flex gap-2">
        <button type="button" onClick={onDuplicate} disabled={full} className="inline-flex disabled:opacity-40 items-center gap-1 rounded-lg bg-white/5 px-2 py-1 text-xs text-slate-200 hover:bg-white/10">
          <Copy size={13} aria-hidden="true" />
          Dupliceren (Ctrl+D)
        </button>
        <button type="button" onClick={onDelete} className="inline-flex items-center gap-1 rounded-lg bg-rose-500/10 px-2 py-1 text-xs text-rose-300 hover:bg-rose-500/20">
          <Trash2 size={13} aria-hidden="true" />
          Verwijderen
        </button>
      </div>

      {el.type === "wave" && el.p.source === "obs" && (
        <p className="rounded-lg bg-brand-500/10 p-2 text-xs text-slate-300" data-testid="np-wave-hint">
          Reageert op het geluid dat OBS hoort (Desktop Audio of je Spotify-bron). Stel de OBS-koppeling in onder <b>OBS &amp; overlays</b>
          {!audio?.password && " — er is nog geen wachtwoord ingevuld"}. In deze editor zie je een simulatie als OBS niet bereikbaar is.
        </p>
      )}
      {el.type === "image" && <ImageUploadButton guildId={guildId} onUploaded={(url) => set("url", url)} />}

      <TypeGroups type={el.type} p={el.p} set={set} />

      <InspectorGroup title="Positie & grootte" open>
        <div className="grid grid-cols-2 gap-2">
          {box("x", "X", -2000, 4000)}
          {box("y", "Y", -2000, 4000)}
          {box("w", "Breedte", 1, 4000)}
          {box("h", "Hoogte", 1, 4000)}
        </div>
        <RangeField label="Draaiing" value={el.rot} min={-180} max={180} unit="°" onChange={(rot) => onChange({ ...el, rot })} />
        <RangeField label="Dekking" value={el.opacity} min={0} max={100} unit="%" onChange={(opacity) => onChange({ ...el, opacity })} />
      </InspectorGroup>
      <InspectorGroup title="Animatie" open>
        <SelectField label="Bij verschijnen" options={ANIM_IN} value={el.animIn} onChange={(animIn) => onChange({ ...el, animIn })} />
        <SelectField label="Bij een nieuw nummer" options={ANIM_CHANGE} value={el.animChange} onChange={(animChange) => onChange({ ...el, animChange })} />
      </InspectorGroup>
      <InspectorGroup title="Zichtbaar wanneer" open>
        <SegmentedField label="Zichtbaar wanneer" options={WHEN} value={el.when} onChange={(when) => onChange({ ...el, when })} />
      </InspectorGroup>
    </div>
  );
});
