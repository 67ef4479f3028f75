import clsx from "clsx";
import type { NowPlayingDesign } from "../../schemas/now-playing-design";
import { fontFamilies } from "../fonts";
import { SelectField } from "../../shell/ui";
import { ColorField, InspectorGroup } from "./controls";
import { pickedColor, pickerValue } from "./model";

export const ACCENT_SWATCHES = ["#2f8fff", "#ff8b5e", "#a87bff", "#2dd4bf", "#ff5fa8", "#d7a83f", "#1db954", "#ffffff"] as const;
const FONTS = fontFamilies.map((f) => [f, f] as const);

/** The whole design's settings, while no element is selected. */
export function DesignPanel({ design, onChange }: { design: NowPlayingDesign; onChange: (design: NowPlayingDesign) => void }) {
  const fromCover = design.accent === "cover";
  const swatch = (active: boolean) => clsx("h-7 w-7 rounded-full border-2", active ? "border-white" : "border-transparent");
  return (
    <div className="flex flex-col gap-3" data-testid="np-design-panel">
      <h3 className="text-sm font-semibold text-white">Hele ontwerp</h3>
      <InspectorGroup title="Kleuren" open>
        <p className="text-xs text-slate-400">Accentkleur</p>
        <div className="flex flex-wrap items-center gap-1.5">
          <button
            type="button"
            aria-label="Uit de hoes (per nummer)"
            title="Uit de hoes (per nummer)"
            aria-pressed={fromCover}
            onClick={() => onChange({ ...design, accent: "cover" })}
            className={swatch(fromCover)}
            style={{ background: "conic-gradient(#ff8b5e, #7c5cff, #2dd4bf, #ff8b5e)" }}
          />
          {ACCENT_SWATCHES.map((c) => (
            <button
              key={c}
              type="button"
              aria-label={c}
              aria-pressed={design.accent.toLowerCase() === c}
              onClick={() => onChange({ ...design, accent: c })}
              className={swatch(design.accent.toLowerCase() === c)}
              style={{ background: c }}
            />
          ))}
          <input
            type="color"
            aria-label="Eigen kleur"
            title="Eigen kleur"
            value={fromCover ? "#2f8fff" : pickerValue(design.accent, "#2f8fff")}
            onChange={(e) => onChange({ ...design, accent: pickedColor(e.target.value, design.accent) })}
            className="h-7 w-9 cursor-pointer rounded border border-white/10 bg-transparent"
          />
        </div>
        <p className="text-xs text-slate-500">{fromCover ? "Kleur uit de hoes: verandert per nummer." : `Vaste kleur ${design.accent}`}</p>
        <ColorField label="Tweede kleur (voor verlopen)" value={design.accent2} fallback="#ff8b5e" onChange={(accent2) => onChange({ ...design, accent2 })} />
      </InspectorGroup>
      <InspectorGroup title="Lettertype" open>
        <SelectField label="Lettertype" options={FONTS} value={design.font} onChange={(font) => onChange({ ...design, font })} />
        <p className="text-xs text-slate-500">Elk tekstelement kan ook een eigen lettertype krijgen.</p>
      </InspectorGroup>
      <p className="text-xs text-slate-500">Klik op een element in het canvas of in de lagenlijst om het te bewerken.</p>
    </div>
  );
}
