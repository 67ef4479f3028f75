export function WidgetPlaceholder({ label }: { label: string }) {
  return (
    <div
      style={{
        width: "100%",
        height: "100%",
        boxSizing: "border-box",
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        textAlign: "center",
        fontSize: 12,
        color: "rgba(255,255,255,0.6)",
        background: "repeating-linear-gradient(45deg, rgba(255,255,255,0.06) 0 10px, transparent 10px 20px)",
        border: "2px dashed rgba(255,255,255,0.25)",
      }}
    >
      {label}
    </div>
  );
}
