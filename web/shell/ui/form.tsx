// The form parts of every page. Two densities: the settings forms, and `compact` for the dense
// tables and lists (the music requests tab, the design editor's inspector).
import clsx from "clsx";
import { useEffect, useRef, useState, type InputHTMLAttributes, type ReactNode, type SelectHTMLAttributes } from "react";
import { Card, Input, TitledCard, Toggle } from "./parts";

/** The class of a compact text, number or select field. */
export const COMPACT_FIELD =
  "rounded-lg border border-white/10 bg-surface-900/70 px-2 py-1 text-sm text-slate-100 outline-none focus:border-brand-500 focus:ring-2 focus:ring-brand-500/30";

/** A titled card of settings; `compact` makes it a region named by its title. */
export function Section({
  title,
  description,
  children,
  testId,
  "data-testid": dataTestId,
  compact = false,
}: {
  title: string;
  description?: ReactNode;
  children: ReactNode;
  testId?: string;
  "data-testid"?: string;
  compact?: boolean;
}) {
  testId ??= dataTestId;
  if (compact) {
    return (
      <Card role="region" aria-label={title} data-testid={testId}>
        <h3 className="text-base font-semibold text-white">{title}</h3>
        {description && <p className="mt-1 text-sm text-slate-400">{description}</p>}
        <div className="mt-4">{children}</div>
      </Card>
    );
  }
  return (
    <TitledCard title={title} description={description} data-testid={testId}>
      <div className="flex flex-col gap-4">{children}</div>
    </TitledCard>
  );
}

/** A labelled setting row: the label and its hint on the left, the controls on the right; compact rows are ruled. */
export function Row({ label, hint, children, compact = false }: { label: ReactNode; hint?: ReactNode; children?: ReactNode; compact?: boolean }) {
  return (
    <div
      className={clsx(
        "flex flex-wrap items-center justify-between gap-3",
        compact && "border-t border-white/5 py-3 first:border-t-0 first:pt-0",
      )}
    >
      <div className="min-w-0">
        <p className="text-sm font-medium text-slate-200">{label}</p>
        {hint && <p className="text-xs text-slate-500">{hint}</p>}
      </div>
      <div className={clsx("flex items-center gap-2", compact && "flex-wrap")}>{children}</div>
    </div>
  );
}

/** One choice out of a few, as a row of buttons; a value that is none of the options marks none. */
export function Choice<T extends string | number | boolean>({
  label,
  options,
  value,
  onChange,
  compact = false,
}: {
  label: string;
  options: ReadonlyArray<readonly [T, string]>;
  value: T;
  onChange: (value: T) => void;
  compact?: boolean;
}) {
  return (
    <div role="radiogroup" aria-label={label} className={compact ? "inline-flex flex-wrap gap-1 rounded-xl bg-white/5 p-1" : "flex flex-wrap gap-1.5"}>
      {options.map(([option, text]) => (
        <button
          key={String(option)}
          type="button"
          role="radio"
          aria-checked={option === value}
          onClick={() => option !== value && onChange(option)}
          className={
            compact
              ? clsx("rounded-lg px-3 py-1 text-xs font-medium transition-colors", option === value ? "bg-brand-500 text-white" : "text-slate-300 hover:bg-white/10")
              : clsx(
                  "rounded-xl border px-3 py-1.5 text-sm transition-colors",
                  option === value ? "border-brand-500 bg-brand-500/15 text-white" : "border-white/10 bg-white/5 text-slate-300 hover:bg-white/10",
                )
          }
        >
          {text}
        </button>
      ))}
    </div>
  );
}

/** A labelled choice, with room beside it for what the choice needs. */
export function ChoiceField<T extends string | number>({
  label,
  hint,
  children,
  ...choice
}: Omit<Parameters<typeof Choice<T>>[0], "compact"> & { hint?: ReactNode; children?: ReactNode }) {
  return (
    <div>
      <Row label={label} hint={hint} />
      <div className="mt-2 flex flex-wrap items-center gap-3">
        <Choice label={label} {...choice} />
        {children}
      </div>
    </div>
  );
}

export function Select({ className, compact = false, ...rest }: SelectHTMLAttributes<HTMLSelectElement> & { compact?: boolean }) {
  return (
    <select
      className={
        compact
          ? clsx(COMPACT_FIELD, "py-1.5", className)
          : clsx("rounded-xl border border-white/10 bg-surface-900/70 px-3 py-2 text-sm text-slate-100 outline-none focus:border-brand-500", className)
      }
      {...rest}
    />
  );
}

/** A setting that is on or off, as a row with a switch. */
export function Switch({ label, hint, checked, onChange }: { label: string; hint?: ReactNode; checked: boolean; onChange: (checked: boolean) => void }) {
  return (
    <Row label={label} hint={hint}>
      <Toggle checked={checked} onChange={onChange} label={<span className="sr-only">{label}</span>} />
    </Row>
  );
}

/**
 * A field that keeps what is typed and reports every change; what it shows is only taken from
 * `value` again while it is not being edited, so a saved value never overwrites typing, unless
 * `replacesTyping` says the new value is not the typing's own (a refused save put back).
 */
export function TypedField({
  value,
  onText,
  onLeave,
  replacesTyping,
  ...rest
}: Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange"> & {
  value: string;
  onText?: (text: string) => void;
  onLeave?: (text: string) => string | void;
  replacesTyping?: (value: string) => boolean;
}) {
  const [text, setText] = useState(value);
  const editing = useRef(false);
  const latest = useRef(value);
  latest.current = value;
  const replaces = useRef(replacesTyping);
  replaces.current = replacesTyping;
  useEffect(() => {
    if (!editing.current || replaces.current?.(value)) setText(value);
  }, [value]);
  const leave = () => {
    editing.current = false;
    const shown = onLeave?.(text);
    // Without a rule of its own the field shows the stored value again, which may have changed.
    setText(typeof shown === "string" ? shown : latest.current);
  };
  return (
    <Input
      {...rest}
      value={text}
      onFocus={(e) => {
        editing.current = true;
        rest.onFocus?.(e);
      }}
      onChange={(e) => {
        editing.current = true;
        setText(e.target.value);
        onText?.(e.target.value);
      }}
      onBlur={leave}
      onKeyDown={(e) => {
        if (e.key === "Enter" && onLeave) leave();
        rest.onKeyDown?.(e);
      }}
    />
  );
}

/** A whole number as typed: empty or no number gives `fallback`; kept within the limits. */
export function readWholeNumber(text: string, min: number, max: number, fallback = min): number {
  const trimmed = text.trim();
  const value = trimmed === "" ? NaN : Number(trimmed);
  return Math.min(max, Math.max(min, Number.isFinite(value) ? Math.round(value) : fallback));
}

/**
 * A whole number within limits: every change saves the typed number kept within them (or
 * `fallback`, else `min`, when nothing usable is typed). Leaving the field shows what was saved;
 * Enter leaves it too, except in a compact field, which shows the stored value again on leaving.
 * A value the typing did not save (a refused save put back) shows even while the field has focus.
 */
export function NumberField({
  label,
  min,
  max,
  fallback = min,
  value,
  unit,
  onSave,
  compact = false,
  className,
}: {
  label: string;
  min: number;
  max: number;
  fallback?: number;
  value: number;
  unit?: string;
  onSave: (value: number) => void;
  compact?: boolean;
  className?: string;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  // The number the typing last saved. A page shows it at once, or keeps its value until the save
  // is answered; any other value arriving meanwhile is the service's (a refused save put back)
  // and is shown even while the field has focus.
  const saved = useRef<number | null>(null);
  const read = (text: string) => readWholeNumber(text, min, max, fallback);
  const save = (text: string) => {
    saved.current = read(text);
    onSave(saved.current);
  };
  useEffect(() => {
    if (value !== saved.current) setDraft(null);
  }, [value]);
  if (compact) {
    return (
      <input
        type="number"
        inputMode="numeric"
        min={min}
        max={max}
        aria-label={label}
        className={clsx(COMPACT_FIELD, "w-20", className)}
        value={draft ?? String(value)}
        onChange={(e) => {
          setDraft(e.target.value);
          save(e.target.value);
        }}
        onBlur={() => setDraft(null)}
      />
    );
  }
  return (
    <label className="flex items-center gap-2 text-sm text-slate-400">
      <TypedField
        aria-label={label}
        type="number"
        min={min}
        max={max}
        className={className ?? "w-24"}
        value={String(value)}
        onText={save}
        onLeave={(text) => String(read(text))}
        replacesTyping={(shown) => Number(shown) !== saved.current}
      />
      {unit}
    </label>
  );
}

/** A label over its field, with the value it stands for beside the label when given. */
export function LabelledField({ label, value, children }: { label: string; value?: ReactNode; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1">
      <div className="flex items-center justify-between text-xs text-slate-400">
        <span>{label}</span>
        {value !== undefined && <span className="tabular-nums text-slate-300">{value}</span>}
      </div>
      {children}
    </div>
  );
}

/** A labelled row of buttons for a stored value of any type; one that is none of the options marks none. */
export function SegmentedField<T extends string | number>({ value, ...choice }: Omit<Parameters<typeof Choice<T>>[0], "value" | "compact"> & { value: unknown }) {
  return (
    <LabelledField label={choice.label}>
      <Choice {...choice} value={value as T} />
    </LabelledField>
  );
}

/** A labelled select for a stored value of any type. */
export function SelectField({
  label,
  options,
  value,
  onChange,
}: {
  label: string;
  options: ReadonlyArray<readonly [string | number, string]>;
  value: unknown;
  onChange: (value: string) => void;
}) {
  return (
    <LabelledField label={label}>
      <Select aria-label={label} value={String(value ?? "")} onChange={(e) => onChange(e.target.value)} className="w-full py-1.5">
        {options.map(([v, text]) => (
          <option key={String(v)} value={String(v)}>
            {text}
          </option>
        ))}
      </Select>
    </LabelledField>
  );
}

/** A switch for a stored value of any type: only `true` is on. */
export function ToggleField({ label, value, onChange }: { label: string; value: unknown; onChange: (value: boolean) => void }) {
  return <Toggle checked={value === true} onChange={onChange} label={label} />;
}
