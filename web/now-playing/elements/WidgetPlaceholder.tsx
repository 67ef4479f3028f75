import { labelBox } from "./widget";

export function WidgetPlaceholder({ label }: { label: string }) {
  return (
    <div
      style={{
        ...labelBox,
        color: "rgba(255,255,255,0.6)",
        background: "repeating-linear-gradient(45deg, rgba(255,255,255,0.06) 0 10px, transparent 10px 20px)",
        border: "2px dashed rgba(255,255,255,0.25)",
      }}
    >
      {label}
    </div>
  );
}
