// Small form parts of the requests tab.
import clsx from "clsx";
import { useState, type ReactNode, type SelectHTMLAttributes } from "react";
import { Card } from "../../shell/ui";
import { numberFrom } from "./requests";

export const FIELD =
  "rounded-lg border border-white/10 bg-surface-900/70 px-2 py-1 text-sm text-slate-100 outline-none focus:border-brand-500 focus:ring-2 focus:ring-brand-500/30";

/**
 * A whole number within limits. What is typed stays as typed while the field has focus; each
 * change saves the number it stands for, and leaving the field shows the stored value again.
 */
export function NumberField({
  value,
  min,
  max,
  onSave,
  label,
  className,
}: {
  value: number;
  min: number;
  max: number;
  onSave: (value: number) => void;
  label: string;
  className?: string;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <input
      type="number"
      inputMode="numeric"
      min={min}
      max={max}
      aria-label={label}
      className={clsx(FIELD, "w-20", className)}
      value={draft ?? String(value)}
      onChange={(e) => {
        setDraft(e.target.value);
        onSave(numberFrom(e.target.value, min, max));
      }}
      onBlur={() => setDraft(null)}
    />
  );
}

export function Select({ className, ...rest }: SelectHTMLAttributes<HTMLSelectElement>) {
  return <select className={clsx(FIELD, "py-1.5", className)} {...rest} />;
}

/** A row of buttons of which one is chosen. */
export function Choice<T extends string | number | boolean>({
  options,
  value,
  onChange,
  label,
}: {
  options: ReadonlyArray<readonly [T, string]>;
  value: T;
  onChange: (value: T) => void;
  label: string;
}) {
  return (
    <div className="inline-flex flex-wrap gap-1 rounded-xl bg-white/5 p-1" role="radiogroup" aria-label={label}>
      {options.map(([option, text]) => (
        <button
          key={String(option)}
          type="button"
          role="radio"
          aria-checked={option === value}
          onClick={() => option !== value && onChange(option)}
          className={clsx(
            "rounded-lg px-3 py-1 text-xs font-medium transition-colors",
            option === value ? "bg-brand-500 text-white" : "text-slate-300 hover:bg-white/10",
          )}
        >
          {text}
        </button>
      ))}
    </div>
  );
}

export function Section({ title, description, children, testId }: { title: string; description?: ReactNode; children: ReactNode; testId?: string }) {
  return (
    <Card role="region" aria-label={title} data-testid={testId}>
      <h3 className="text-base font-semibold text-white">{title}</h3>
      {description && <p className="mt-1 text-sm text-slate-400">{description}</p>}
      <div className="mt-4">{children}</div>
    </Card>
  );
}

/** A labelled row of the rules and reward forms. */
export function Row({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <div className="flex flex-wrap items-center justify-between gap-3 border-t border-white/5 py-3 first:border-t-0 first:pt-0">
      <div className="min-w-0">
        <p className="text-sm font-medium text-slate-200">{label}</p>
        {hint && <p className="text-xs text-slate-500">{hint}</p>}
      </div>
      <div className="flex flex-wrap items-center gap-2">{children}</div>
    </div>
  );
}
