// The inspector's own form parts; the kit's segmented, select and toggle fields serve it too.
import clsx from "clsx";
import { useEffect, useState, type ReactNode } from "react";
import { COMPACT_FIELD, LabelledField } from "../../shell/ui";
import { isColorText, pickedColor, pickerValue, typedNumber } from "./model";

/** The longest text an element property may hold. */
const TEXT_MAX = 2000;

export function InspectorGroup({ title, open, children }: { title: string; open?: boolean; children: ReactNode }) {
  return (
    <details open={open} className="group rounded-xl border border-white/5 bg-white/[0.02]">
      <summary className="cursor-pointer select-none px-3 py-2 text-xs font-semibold uppercase tracking-wider text-slate-400">{title}</summary>
      <div className="flex flex-col gap-3 px-3 pb-3">{children}</div>
    </details>
  );
}

/**
 * A number typed in a text field, taken on leaving it or Enter: rounded and kept within limits;
 * anything that is no number brings the shown value back.
 */
export function CommitNumber({
  label,
  value,
  min,
  max,
  onCommit,
  className,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  onCommit: (value: number) => void;
  className?: string;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  const commit = () => {
    if (draft === null) return;
    const n = typedNumber(draft, min, max);
    setDraft(null);
    if (n !== null && n !== value) onCommit(n);
  };
  return (
    <input
      type="text"
      inputMode="numeric"
      aria-label={label}
      className={clsx(COMPACT_FIELD, "tabular-nums", className ?? "w-20")}
      value={draft ?? String(Math.round(value))}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === "Enter") commit();
        if (e.key === "Escape") setDraft(null);
      }}
    />
  );
}

export function RangeField({
  label,
  value,
  min,
  max,
  step = 1,
  unit = "",
  onChange,
}: {
  label: string;
  value: unknown;
  min: number;
  max: number;
  step?: number;
  unit?: string;
  onChange: (value: number) => void;
}) {
  const shown = typeof value === "number" && Number.isFinite(value) ? value : min;
  return (
    <LabelledField label={label} value={`${shown}${unit ? ` ${unit}` : ""}`}>
      <input
        type="range"
        aria-label={label}
        min={min}
        max={max}
        step={step}
        value={shown}
        onChange={(e) => onChange(Number(e.target.value))}
        className="w-full accent-brand-500"
      />
    </LabelledField>
  );
}

/** A colour as text and as a picker; typed text that is no colour gives way to the old value. */
export function ColorField({ label, value, onChange, fallback }: { label: string; value: unknown; onChange: (value: string) => void; fallback?: string }) {
  const stored = typeof value === "string" ? value : "";
  const [draft, setDraft] = useState<string | null>(null);
  useEffect(() => setDraft(null), [stored]);
  const leave = () => {
    if (draft !== null && !isColorText(draft)) setDraft(null);
  };
  return (
    <LabelledField label={label}>
      <div className="flex items-center gap-2">
        <input
          type="color"
          aria-label={`${label} (kiezer)`}
          value={pickerValue(stored, fallback)}
          onChange={(e) => onChange(pickedColor(e.target.value, stored))}
          className="h-8 w-10 shrink-0 cursor-pointer rounded border border-white/10 bg-transparent"
        />
        <input
          type="text"
          aria-label={label}
          spellCheck={false}
          className={clsx(COMPACT_FIELD, "min-w-0 flex-1 font-mono")}
          value={draft ?? stored}
          onChange={(e) => {
            setDraft(e.target.value);
            if (isColorText(e.target.value)) onChange(e.target.value.trim());
          }}
          onBlur={leave}
          onKeyDown={(e) => e.key === "Enter" && leave()}
        />
      </div>
    </LabelledField>
  );
}

export function TextField({
  label,
  value,
  placeholder,
  tokens,
  onChange,
}: {
  label: string;
  value: unknown;
  placeholder?: string;
  tokens?: readonly string[];
  onChange: (value: string) => void;
}) {
  const text = typeof value === "string" ? value : "";
  return (
    <LabelledField label={label}>
      <input type="text" aria-label={label} className={COMPACT_FIELD} value={text} placeholder={placeholder} maxLength={TEXT_MAX} onChange={(e) => onChange(e.target.value)} />
      {tokens && (
        <div className="flex flex-wrap gap-1">
          {tokens.map((token) => (
            <button
              key={token}
              type="button"
              disabled={text.length + token.length > TEXT_MAX}
              onClick={() => onChange(text + token)}
              className="rounded-md bg-white/5 px-1.5 py-0.5 font-mono text-[11px] text-slate-300 hover:bg-white/10"
            >
              {token}
            </button>
          ))}
        </div>
      )}
    </LabelledField>
  );
}
