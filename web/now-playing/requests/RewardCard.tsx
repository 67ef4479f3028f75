import { useEffect, useState } from "react";
import type { RewardRequestMode } from "../../schemas/channel-point-rewards";
import clsx from "clsx";
import { COMPACT_FIELD, Button, Row, Section, Select, Toggle } from "../../shell/ui";
import { REWARD_TITLE_MAX, rewardForm, type Reward, type RewardForm, type Route } from "./requests";

/** A number the form keeps as typed; an empty field is no number, which the body turns into its minimum. */
function NumberRow({ label, unit, min, value, onChange }: { label: string; unit?: string; min: number; value: number; onChange: (n: number) => void }) {
  return (
    <Row compact label={label}>
      <input
        aria-label={label}
        type="number"
        min={min}
        className={clsx(COMPACT_FIELD, "w-28")}
        value={Number.isFinite(value) ? String(value) : ""}
        onChange={(e) => onChange(e.target.value.trim() === "" ? NaN : Number(e.target.value))}
      />
      {unit && <span className="text-xs text-slate-400">{unit}</span>}
    </Row>
  );
}

function SwitchRow({ label, hint, checked, onChange }: { label: string; hint?: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <Row compact label={label} hint={hint}>
      <Toggle checked={checked} onChange={onChange} label={<span className="sr-only">{label}</span>} />
    </Row>
  );
}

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
      compact
      title="Kanaalpunten"
      description="Kijkers vragen een nummer aan met Twitch-kanaalpunten. De bot maakt de beloning zelf aan op Twitch."
      testId="mr-reward"
    >
      {!twitchConnected ? (
        <p className="text-sm text-amber-300">Koppel eerst je Twitch-account (Twitch → Integratie).</p>
      ) : (
        <div>
          <Row compact label="Naam beloning">
            <input aria-label="Naam beloning" className={clsx(COMPACT_FIELD, "w-64")} maxLength={REWARD_TITLE_MAX} value={form.title} onChange={(e) => set({ title: e.target.value })} />
          </Row>
          <NumberRow label="Kosten" min={1} value={form.cost} onChange={(cost) => set({ cost })} />
          <Row compact label="Wat gebeurt er">
            <Select compact aria-label="Wat gebeurt er" value={form.mode} onChange={(e) => set({ mode: e.target.value as RewardRequestMode })}>
              {modes.map(([mode, text]) => (
                <option key={mode} value={mode}>
                  {text}
                </option>
              ))}
            </Select>
          </Row>
          <SwitchRow label="Punten terug als het niet lukt" hint="ongeldige link, geblokkeerd nummer, wachtrij vol" checked={form.refund} onChange={(refund) => set({ refund })} />
          <NumberRow
            label="Cooldown op de beloning"
            unit="min"
            min={0}
            value={Math.round(form.cooldownSeconds / 60)}
            onChange={(minutes) => set({ cooldownSeconds: minutes * 60 })}
          />
          <NumberRow label="Max. per kijker per stream (0 = geen)" min={0} value={form.perUserLimit} onChange={(perUserLimit) => set({ perUserLimit })} />
          <SwitchRow label="Alleen beschikbaar als je live bent" checked={rewardOnlyLive} onChange={onRewardOnlyLive} />
          <SwitchRow label="Beloning aan" checked={form.enabled} onChange={(enabled) => set({ enabled })} />
          <p className="mt-2 text-xs text-slate-500">Kijkers typen een Spotify-link of "artiest - titel" in het tekstvak van de beloning.</p>
          <Button className="mt-3" disabled={busy || form.title.trim() === ""} onClick={save}>
            {busy ? "Bezig…" : reward ? "Beloning bijwerken" : "Beloning aanmaken op Twitch"}
          </Button>
        </div>
      )}
    </Section>
  );
}
