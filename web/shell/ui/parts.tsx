// The interface kit's basic parts: cards, badges, switches, labels, inputs, buttons, a failed load.
import clsx from "clsx";
import type { ButtonHTMLAttributes, HTMLAttributes, InputHTMLAttributes, ReactNode } from "react";

type Accent = "brand" | "emerald" | "amber" | "rose";

const ACCENTS: Record<Accent, string> = {
  brand: "border-brand-500/40",
  emerald: "border-emerald-500/40",
  amber: "border-amber-500/40",
  rose: "border-rose-500/40",
};

export function Card({
  className,
  accent,
  children,
  ...rest
}: HTMLAttributes<HTMLDivElement> & { accent?: Accent }) {
  return (
    <div
      className={clsx(
        "rounded-2xl border bg-surface-800/80 p-5 shadow-lg shadow-black/20",
        accent ? ACCENTS[accent] : "border-white/5",
        className,
      )}
      {...rest}
    >
      {children}
    </div>
  );
}

type Tone = "good" | "neutral" | "warning" | "bad";

const TONES: Record<Tone, { box: string; dot: string }> = {
  good: { box: "bg-emerald-500/10 text-emerald-300", dot: "bg-emerald-400" },
  neutral: { box: "bg-white/5 text-slate-300", dot: "bg-slate-400" },
  warning: { box: "bg-amber-500/10 text-amber-300", dot: "bg-amber-400" },
  bad: { box: "bg-rose-500/10 text-rose-300", dot: "bg-rose-400" },
};

export function Badge({ tone = "neutral", children, className }: { tone?: Tone; children: ReactNode; className?: string }) {
  return (
    <span className={clsx("inline-flex items-center gap-1.5 rounded-full px-2.5 py-0.5 text-xs font-medium", TONES[tone].box, className)}>
      <span className={clsx("h-1.5 w-1.5 rounded-full", TONES[tone].dot)} />
      {children}
    </span>
  );
}

export function Toggle({
  checked,
  onChange,
  label,
  disabled,
}: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label: ReactNode;
  disabled?: boolean;
}) {
  return (
    <label className={clsx("inline-flex select-none items-center gap-3", disabled ? "opacity-50" : "cursor-pointer")}>
      <button
        type="button"
        role="switch"
        aria-checked={checked}
        disabled={disabled}
        onClick={() => onChange(!checked)}
        className={clsx(
          "relative h-6 w-11 shrink-0 rounded-full transition-colors",
          checked ? "bg-brand-500" : "bg-surface-600",
        )}
      >
        <span
          className={clsx(
            "absolute top-0.5 h-5 w-5 rounded-full bg-white shadow transition-all",
            checked ? "left-[22px]" : "left-0.5",
          )}
        />
      </button>
      <span className="text-sm text-slate-200">{label}</span>
    </label>
  );
}

export function Label({ children, className, ...rest }: HTMLAttributes<HTMLLabelElement> & { htmlFor?: string }) {
  return (
    <label className={clsx("mb-1.5 block text-[11px] font-semibold uppercase tracking-wider text-slate-400", className)} {...rest}>
      {children}
    </label>
  );
}

const INPUT =
  "w-full rounded-xl border border-white/10 bg-surface-900/70 px-3 py-2 text-sm text-slate-100 placeholder:text-slate-500 outline-none focus:border-brand-500 focus:ring-2 focus:ring-brand-500/30 disabled:opacity-50";

export function Input({ className, ...rest }: InputHTMLAttributes<HTMLInputElement>) {
  return <input className={clsx(INPUT, className)} {...rest} />;
}

type Variant = "primary" | "secondary" | "danger";

const VARIANTS: Record<Variant, string> = {
  primary: "bg-brand-500 text-white hover:bg-brand-400",
  secondary: "bg-white/5 text-slate-100 hover:bg-white/10 border border-white/10",
  danger: "bg-rose-600 text-white hover:bg-rose-500",
};

export function Button({
  variant = "primary",
  className,
  type = "button",
  ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { variant?: Variant }) {
  return (
    <button
      type={type}
      className={clsx(
        "inline-flex items-center justify-center gap-2 rounded-xl px-4 py-2 text-sm font-semibold transition-colors disabled:cursor-not-allowed disabled:opacity-50",
        VARIANTS[variant],
        className,
      )}
      {...rest}
    />
  );
}

/** A card with a title, a description and room for actions beside them. */
export function TitledCard({
  title,
  description,
  actions,
  className,
  children,
  ...rest
}: Omit<HTMLAttributes<HTMLDivElement>, "title"> & {
  title?: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
  accent?: Accent;
}) {
  return (
    <Card className={className} {...rest}>
      {(title || actions) && (
        <div className="mb-4 flex items-start justify-between gap-4">
          <div>
            {title && <h3 className="text-base font-semibold text-white">{title}</h3>}
            {description && <p className="mt-1 text-sm text-slate-400">{description}</p>}
          </div>
          {actions}
        </div>
      )}
      {children}
    </Card>
  );
}

/** A load that failed: what went wrong and a button to try again, in the page's own words. */
export function LoadFailed({
  title,
  detail,
  retryLabel,
  onRetry,
  className,
  testId = "load-failed",
}: {
  title: string;
  detail?: string;
  retryLabel: string;
  onRetry: () => void;
  className?: string;
  testId?: string;
}) {
  return (
    <div role="alert" data-testid={testId} className={clsx("flex flex-col items-start gap-3 rounded-xl bg-rose-500/10 px-4 py-3", className)}>
      <p className="text-sm text-rose-200">
        {title}
        {detail ? <span className="block text-xs text-rose-300/80">{detail}</span> : null}
      </p>
      <Button variant="secondary" onClick={onRetry}>
        {retryLabel}
      </Button>
    </div>
  );
}
