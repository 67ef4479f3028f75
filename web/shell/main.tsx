import { StrictMode, Suspense } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import { App } from "./App";
import { applyChrome } from "./chrome";
import { ErrorBoundary } from "./ErrorBoundary";
import { getI18n } from "./i18n";
import { Splash } from "./Splash";
import "./index.css";

applyChrome();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary>
      <I18nextProvider i18n={getI18n()}>
        <Suspense fallback={<Splash />}>
          <App />
        </Suspense>
      </I18nextProvider>
    </ErrorBoundary>
  </StrictMode>,
);
