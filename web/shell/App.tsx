import { lazy, Suspense, useEffect } from "react";
import { HashRouter, Link, Route, Routes, useNavigate } from "react-router-dom";
import { DeepLinkHandler } from "./DeepLinkHandler";
import { ErrorBoundary } from "./ErrorBoundary";
import { GuildProvider } from "./guild";
import { useTranslation } from "./i18n";
import { PAGE_ROUTES } from "./routes";
import { SessionProvider, useSession } from "./session";
import { Splash } from "./Splash";
import { StudioLayout } from "./StudioLayout";
import { TitleBar } from "./TitleBar";
import { Button } from "./ui";
import { UpdateBanner } from "./UpdateBanner";

const SignInPage = lazy(() => import("./pages/SignInPage"));

function NotFound() {
  const { t } = useTranslation("common");
  return (
    <div className="p-8 text-sm text-slate-400">
      <p>{t("notFound")}</p>
      <Link className="mt-2 inline-block text-brand-400 hover:underline" to="/overview">
        {t("backHome")}
      </Link>
    </div>
  );
}

function SessionError({ message }: { message: string }) {
  const { t } = useTranslation("common");
  const { reload, signOut } = useSession();
  return (
    <div role="alert" className="flex h-full items-center justify-center p-8">
      <div className="max-w-md rounded-2xl border border-rose-500/30 bg-surface-800 p-6 text-center">
        <h2 className="text-lg font-semibold text-white">{t("errors.accountFailed")}</h2>
        <p className="mt-2 break-words text-sm text-slate-400" data-testid="session-error">{message}</p>
        <div className="mt-5 flex justify-center gap-2">
          <Button onClick={reload}>{t("retry")}</Button>
          <Button variant="secondary" onClick={signOut}>
            {t("signOut")}
          </Button>
        </div>
      </div>
    </div>
  );
}

// A cold-start link can move the address on while the studio's first render still sees the
// index; redirecting then would replace the link's page, so only a bare index goes to overview.
function IndexRedirect() {
  const navigate = useNavigate();
  useEffect(() => {
    if (["", "#", "#/"].includes(window.location.hash)) navigate("/overview", { replace: true });
  }, [navigate]);
  return null;
}

function Studio() {
  return (
    <Routes>
      <Route element={<StudioLayout />}>
        <Route index element={<IndexRedirect />} />
        {PAGE_ROUTES.map(({ path, Page }) => (
          <Route key={path} path={path} element={<Page />} />
        ))}
        <Route path="*" element={<NotFound />} />
      </Route>
    </Routes>
  );
}

function Shell() {
  const { t } = useTranslation("common");
  const { state } = useSession();
  let content;
  switch (state.status) {
    case "loading":
      content = <Splash text={t("loading")} />;
      break;
    case "signed-out":
      content = <SignInPage />;
      break;
    case "error":
      content = <SessionError message={state.message} />;
      break;
    case "signed-in":
      content = <Studio />;
      break;
  }
  return (
    <GuildProvider enabled={state.status === "signed-in"} unexpectedText={t("errors.unexpected")}>
      <div className="flex h-full flex-col">
        <TitleBar />
        <UpdateBanner />
        <DeepLinkHandler />
        <main className="min-h-0 flex-1">
          <ErrorBoundary>
            <Suspense fallback={<Splash text={t("loading")} />}>{content}</Suspense>
          </ErrorBoundary>
        </main>
      </div>
    </GuildProvider>
  );
}

function Root() {
  const { t } = useTranslation("common");
  return (
    <SessionProvider unexpectedText={t("errors.unexpected")}>
      <Shell />
    </SessionProvider>
  );
}

export function App() {
  return (
    <HashRouter future={{ v7_startTransition: true, v7_relativeSplatPath: true }}>
      <Root />
    </HashRouter>
  );
}
