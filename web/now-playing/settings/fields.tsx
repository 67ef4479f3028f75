// Small form parts the settings tabs share.
import clsx from "clsx";
import { useEffect, useRef, useState, type InputHTMLAttributes, type ReactNode, type SelectHTMLAttributes } from "react";
import { CompatCard, Input, Toggle } from "../../shell/ui";
import { clamp, numberOr } from "./rules";

export function Section({ title, description, children, ...rest }: { title: ReactNode; description?: ReactNode; children: ReactNode; "data-testid"?: string }) {
  return (
    <CompatCard title={title} description={description} {...rest}>
      <div className="flex flex-col gap-4">{children}</div>
    </CompatCard>
  );
}

/** A labelled setting row: the label and its hint on the left, the control on the right. */
export function Row({ label, hint, children }: { label: ReactNode; hint?: ReactNode; children?: ReactNode }) {
  return (
    <div className="flex flex-wrap items-center justify-between gap-3">
      <div className="min-w-0">
        <p className="text-sm font-medium text-slate-200">{label}</p>
        {hint && <p className="text-xs text-slate-500">{hint}</p>}
      </div>
      <div className="flex items-center gap-2">{children}</div>
    </div>
  );
}

/** One choice out of a few, as a row of buttons. */
export function Choice<T extends string | number>({
  label,
  options,
  value,
  onChange,
}: {
  label: string;
  options: ReadonlyArray<readonly [T, string]>;
  value: T;
  onChange: (value: T) => void;
}) {
  return (
    <div role="radiogroup" aria-label={label} className="flex flex-wrap gap-1.5">
      {options.map(([option, text]) => (
        <button
          key={String(option)}
          type="button"
          role="radio"
          aria-checked={option === value}
          onClick={() => option !== value && onChange(option)}
          className={clsx(
            "rounded-xl border px-3 py-1.5 text-sm transition-colors",
            option === value ? "border-brand-500 bg-brand-500/15 text-white" : "border-white/10 bg-white/5 text-slate-300 hover:bg-white/10",
          )}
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
}: Parameters<typeof Choice<T>>[0] & { hint?: ReactNode; children?: ReactNode }) {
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

export function Select({ className, ...rest }: SelectHTMLAttributes<HTMLSelectElement>) {
  return (
    <select
      className={clsx(
        "rounded-xl border border-white/10 bg-surface-900/70 px-3 py-2 text-sm text-slate-100 outline-none focus:border-brand-500",
        className,
      )}
      {...rest}
    />
  );
}

export function Switch({ label, hint, checked, onChange }: { label: string; hint?: ReactNode; checked: boolean; onChange: (checked: boolean) => void }) {
  return (
    <Row label={label} hint={hint}>
      <Toggle checked={checked} onChange={onChange} label={<span className="sr-only">{label}</span>} />
    </Row>
  );
}

/**
 * A field that keeps what is typed and reports every change; what it shows is only taken from
 * `value` again while it is not being edited, so a saved value never overwrites typing.
 */
export function TypedField({
  value,
  onText,
  onLeave,
  ...rest
}: Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange"> & {
  value: string;
  onText?: (text: string) => void;
  onLeave?: (text: string) => string | void;
}) {
  const [text, setText] = useState(value);
  const editing = useRef(false);
  const latest = useRef(value);
  latest.current = value;
  useEffect(() => {
    if (!editing.current) setText(value);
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

/**
 * A whole number within limits: every change saves the typed number kept within them (or
 * `fallback` when nothing usable is typed); leaving the field shows what was saved.
 */
export function NumberField({
  label,
  min,
  max,
  fallback,
  value,
  unit,
  onSave,
}: {
  label: string;
  min: number;
  max: number;
  fallback: number;
  value: number;
  unit: string;
  onSave: (value: number) => void;
}) {
  const read = (text: string) => clamp(numberOr(text, fallback), min, max);
  return (
    <label className="flex items-center gap-2 text-sm text-slate-400">
      <TypedField
        aria-label={label}
        type="number"
        min={min}
        max={max}
        className="w-24"
        value={String(value)}
        onText={(text) => onSave(read(text))}
        onLeave={(text) => String(read(text))}
      />
      {unit}
    </label>
  );
}
