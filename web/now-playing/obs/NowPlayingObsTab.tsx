import { useState } from "react";
import { WidgetTokenAnswer } from "../../schemas/now-playing-obs";
import { apiFetch } from "../../shell/api";
import { copyToClipboard } from "../../shell/clipboard";
import { getDashboardUrl } from "../../shell/config";
import { loadObsSettings, ObsWebSocketClient } from "../../shell/obs";
import { Button, TitledCard, Input, Label } from "../../shell/ui";
import type { NowPlayingTabProps } from "../page/tabs";
import { ObsConnectionCard } from "./ObsConnectionCard";
import { BROWSER_SOURCE_NAME, canvasSize, errorText, shownLink, standaloneLink } from "./obs-tab";
import { OverlaysCard } from "./OverlaysCard";

const TESTS = [
  { kind: "change", label: "Test nummerwissel", done: "Testnummer verstuurd." },
  { kind: "popup", label: "Test popup", done: "Popup verstuurd." },
  { kind: "long", label: "Test lange titel", done: "Lange titel verstuurd." },
  { kind: "nocover", label: "Test zonder hoes", done: "Nummer zonder hoes verstuurd." },
] as const;

/** The widget's own browser-source link, and placing it in the current OBS scene. */
function StandaloneLinkCard({
  guildId,
  config,
  flash,
  takeConfig,
  typedPassword,
}: Pick<NowPlayingTabProps, "guildId" | "config" | "flash" | "takeConfig"> & { typedPassword: string }) {
  const [renewError, setRenewError] = useState<string | null>(null);
  const [renewing, setRenewing] = useState(false);
  const [placing, setPlacing] = useState(false);
  const token = config.widgetToken;
  const canvas = canvasSize(config.layout.canvas);
  const link = () => standaloneLink(getDashboardUrl(), guildId, token ?? "");

  const renew = async () => {
    setRenewing(true);
    setRenewError(null);
    try {
      const answer = WidgetTokenAnswer.safeParse(await apiFetch(`/guilds/${encodeURIComponent(guildId)}/now-playing/widget-token`, { method: "POST", body: "{}" }));
      if (!answer.success) throw new Error("de service gaf geen nieuwe link terug");
      takeConfig({ widgetToken: answer.data.widgetToken });
      flash("Nieuwe link gemaakt. Een oude link werkt niet meer.");
    } catch (error) {
      // The old link still works, so nothing is flashed; the reason stays beside the button.
      setRenewError(`Er is geen nieuwe link gemaakt: ${errorText(error, "onbekende fout")}`);
    } finally {
      setRenewing(false);
    }
  };

  const copy = async () => {
    if (await copyToClipboard(link())) flash("Link gekopieerd.");
    else flash("Kopiëren is mislukt.", "bad");
  };

  const placeInObs = async () => {
    setPlacing(true);
    const settings = loadObsSettings();
    const client = new ObsWebSocketClient();
    try {
      await client.connect(settings.url, settings.password || typedPassword);
      const { current } = await client.scenes();
      const result = await client.ensureBrowserSource(current, BROWSER_SOURCE_NAME, link(), canvas.w, canvas.h);
      flash(result === "created" ? `Browserbron toegevoegd aan scène "${current}".` : "Bestaande browserbron bijgewerkt.");
    } catch {
      flash("OBS niet bereikbaar. Controleer de koppeling hierboven.", "bad");
    } finally {
      client.close();
      setPlacing(false);
    }
  };

  return (
    <TitledCard title="Losse browserbron" description="Alleen de Now Playing-widget, zonder overlay eromheen. Handig als je hem in OBS zelf wilt plaatsen.">
      {token ? (
        <div className="flex flex-col gap-3">
          <div>
            <Label htmlFor="np-obs-link">Link voor OBS</Label>
            <div className="flex gap-2">
              <Input id="np-obs-link" readOnly value={shownLink(getDashboardUrl(), guildId)} />
              <Button variant="secondary" onClick={() => void copy()}>
                Kopiëren
              </Button>
              <Button variant="secondary" title="Nieuwe link maken (de oude stopt)" aria-label="Nieuwe link maken (de oude stopt)" disabled={renewing} onClick={() => void renew()}>
                ↻
              </Button>
            </div>
          </div>
          <dl className="grid grid-cols-3 gap-2 text-sm">
            {[
              ["Breedte", `${canvas.w} px`],
              ["Hoogte", `${canvas.h} px`],
              ["Achtergrond", "doorzichtig"],
            ].map(([term, value]) => (
              <div key={term} className="rounded-lg bg-white/5 px-3 py-2">
                <dt className="text-[11px] uppercase tracking-wider text-slate-400">{term}</dt>
                <dd className="text-white">{value}</dd>
              </div>
            ))}
          </dl>
          <div>
            <Button disabled={placing} onClick={() => void placeInObs()}>
              In OBS zetten (huidige scène)
            </Button>
          </div>
        </div>
      ) : (
        <Button disabled={renewing} onClick={() => void renew()}>
          Link maken
        </Button>
      )}
      {renewError && (
        <p className="mt-2 text-xs text-rose-400" role="alert">
          {renewError}
        </p>
      )}
    </TitledCard>
  );
}

/** The "OBS & overlays" tab of the now-playing page. */
export function NowPlayingObsTab(props: NowPlayingTabProps) {
  const [password, setPassword] = useState(() => loadObsSettings().password);
  return (
    <div className="flex flex-col gap-4">
      <ObsConnectionCard config={props.config} patch={props.patch} password={password} setPassword={setPassword} />
      <OverlaysCard {...props} />
      <StandaloneLinkCard {...props} typedPassword={password} />
      <TitledCard title="Testen" description="Stuurt een voorbeeld naar alle open overlays, zonder iets in chat te posten. Na 12 seconden komt het echte nummer terug.">
        <div className="flex flex-wrap gap-2">
          {TESTS.map((t) => (
            <Button key={t.kind} variant="secondary" onClick={() => void props.action("/now-playing/test", { kind: t.kind }, t.done)}>
              {t.label}
            </Button>
          ))}
        </div>
      </TitledCard>
    </div>
  );
}
