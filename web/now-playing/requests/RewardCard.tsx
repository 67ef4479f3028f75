import { useEffect, useState } from "react";
import type { RewardRequestMode } from "../../schemas/channel-point-rewards";
import clsx from "clsx";
import { CompatButton, Toggle } from "../../shell/ui";
import { FIELD, Row, Section, Select } from "./fields";
import { REWARD_TITLE_MAX, rewardForm, type Reward, type RewardForm, type Route } from "./requests";

/** A number the form keeps as typed; an empty field is no number. */
const typedNumber = (text: string): number => (text.trim() === "" ? NaN : Number(text));
const shown = (n: number): string => (Number.isFinite(n) ? String(n) : "");

export function RewardCard({
  twitchConnected,
  reward,
  route,
  rewardOnlyLive,
  onRewardOnlyLive,
  onSave,
}: {
  twitchConnected: boolean;
  reward: Reward | null;
  route: Route;
  rewardOnlyLive: boolean;
  onRewardOnlyLive: (on: boolean) => void;
  onSave: (form: RewardForm) => Promise<void>;
}) {
  const [form, setForm] = useState(() => rewardForm(reward));
  const [busy, setBusy] = useState(false);
  // A reload brings the reward as Twitch now has it.
  useEffect(() => setForm(rewardForm(reward)), [reward]);
  const set = (fields: Partial<RewardForm>) => setForm((f) => ({ ...f, ...fields }));

  const modes: Array<[RewardRequestMode, string]> = [
    ["QUEUE", "In de wachtrij zetten"],
    ["PLAY", route === "QUEUE" ? "Meteen afspelen" : "Bovenaan de lijst zetten"],
    ["APPROVAL", "Naar mods ter goedkeuring"],
  ];

  const save = () => {
    setBusy(true);
    void onSave(form).finally(() => setBusy(false));
  };

  return (
    <Section
      title="Kanaalpunten"
      description="Kijkers vragen een nummer aan met Twitch-kanaalpunten. De bot maakt de beloning zelf aan op Twitch."
      testId="mr-reward"
    >
      {!twitchConnected ? (
        <p className="text-sm text-amber-300">Koppel eerst je Twitch-account (Twitch → Integratie).</p>
      ) : (
        <div>
          <Row label="Naam beloning">
            <input aria-label="Naam beloning" className={clsx(FIELD, "w-64")} maxLength={REWARD_TITLE_MAX} value={form.title} onChange={(e) => set({ title: e.target.value })} />
          </Row>
          <Row label="Kosten">
            <input aria-label="Kosten" type="number" min={1} className={clsx(FIELD, "w-28")} value={shown(form.cost)} onChange={(e) => set({ cost: typedNumber(e.target.value) })} />
          </Row>
          <Row label="Wat gebeurt er">
            <Select aria-label="Wat gebeurt er" value={form.mode} onChange={(e) => set({ mode: e.target.value as RewardRequestMode })}>
              {modes.map(([mode, text]) => (
                <option key={mode} value={mode}>
                  {text}
                </option>
              ))}
            </Select>
          </Row>
          <Row label="Punten terug als het niet lukt" hint="ongeldige link, geblokkeerd nummer, wachtrij vol">
            <Toggle checked={form.refund} onChange={(refund) => set({ refund })} label={<span className="sr-only">Punten terug als het niet lukt</span>} />
          </Row>
          <Row label="Cooldown op de beloning">
            <input
              aria-label="Cooldown op de beloning"
              type="number"
              min={0}
              className={clsx(FIELD, "w-24")}
              value={shown(Math.round(form.cooldownSeconds / 60))}
              onChange={(e) => set({ cooldownSeconds: typedNumber(e.target.value) * 60 })}
            />
            <span className="text-xs text-slate-400">min</span>
          </Row>
          <Row label="Max. per kijker per stream (0 = geen)">
            <input
              aria-label="Max. per kijker per stream (0 = geen)"
              type="number"
              min={0}
              className={clsx(FIELD, "w-24")}
              value={shown(form.perUserLimit)}
              onChange={(e) => set({ perUserLimit: typedNumber(e.target.value) })}
            />
          </Row>
          <Row label="Alleen beschikbaar als je live bent">
            <Toggle checked={rewardOnlyLive} onChange={onRewardOnlyLive} label={<span className="sr-only">Alleen beschikbaar als je live bent</span>} />
          </Row>
          <Row label="Beloning aan">
            <Toggle checked={form.enabled} onChange={(enabled) => set({ enabled })} label={<span className="sr-only">Beloning aan</span>} />
          </Row>
          <p className="mt-2 text-xs text-slate-500">Kijkers typen een Spotify-link of "artiest - titel" in het tekstvak van de beloning.</p>
          <CompatButton className="mt-3" disabled={busy || form.title.trim() === ""} onClick={save}>
            {busy ? "Bezig…" : reward ? "Beloning bijwerken" : "Beloning aanmaken op Twitch"}
          </CompatButton>
        </div>
      )}
    </Section>
  );
}
