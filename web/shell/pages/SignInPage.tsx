import { LogIn } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "../i18n";
import { useSession } from "../session";
import { withoutQueries } from "../sign-in";
import { Button } from "../ui";

export default function SignInPage() {
  const { t } = useTranslation("auth");
  const { signIn } = useSession();
  const [waiting, setWaiting] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const start = () => {
    setError(null);
    signIn().then(
      () => setWaiting(true),
      (e: unknown) => {
        setWaiting(false);
        setError(t("openFailed", { message: withoutQueries(e instanceof Error ? e.message : String(e)) }));
      },
    );
  };

  return (
    <div className="flex h-full items-center justify-center p-8">
      <div className="w-full max-w-sm rounded-3xl border border-white/5 bg-surface-800/80 p-8 text-center shadow-2xl shadow-black/40">
        <img src="/favicon.svg" alt="" className="mx-auto h-14 w-14" />
        <h1 className="mt-5 text-xl font-bold text-white">{t("title")}</h1>
        <p className="mt-2 text-sm text-slate-400">{t("subtitle")}</p>
        <Button className="mt-6 w-full" onClick={start} data-testid="sign-in">
          <LogIn size={16} />
          {t("button")}
        </Button>
        {waiting && <p className="mt-4 text-sm text-slate-300" data-testid="sign-in-waiting">{t("waiting")}</p>}
        {error && <p className="mt-4 break-words text-sm text-rose-400" role="alert">{error}</p>}
      </div>
    </div>
  );
}
