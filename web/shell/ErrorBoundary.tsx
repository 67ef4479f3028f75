import { Component, type ErrorInfo, type ReactNode } from "react";
import { getI18n } from "./i18n";

type Props = { children: ReactNode };
type State = { error: Error | null };

/** Keeps a failing part from blanking the window: it shows what went wrong and a way back. */
export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error("page error:", error, info.componentStack);
  }

  render() {
    if (!this.state.error) return this.props.children;
    const t = (key: string, fallback: string) => {
      try {
        return getI18n().t(key, { ns: "common", defaultValue: fallback });
      } catch {
        return fallback;
      }
    };
    return (
      <div role="alert" className="flex h-full items-center justify-center p-8">
        <div className="max-w-md rounded-2xl border border-rose-500/30 bg-surface-800 p-6 text-center">
          <h2 className="text-lg font-semibold text-white">{t("errors.boundaryTitle", "Something went wrong")}</h2>
          <p className="mt-2 break-words text-sm text-slate-400">{this.state.error.message}</p>
          <button
            type="button"
            className="mt-5 rounded-xl bg-brand-500 px-4 py-2 text-sm font-semibold text-white hover:bg-brand-400"
            onClick={() => {
              this.setState({ error: null });
              window.location.replace("#/");
            }}
          >
            {t("errors.reload", "Start again")}
          </button>
        </div>
      </div>
    );
  }
}
