import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { applyChrome } from "./chrome";
import "./index.css";

applyChrome();

function Boot() {
  return <div className="p-6 text-sm text-slate-300">KUV Bot</div>;
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Boot />
  </StrictMode>,
);
