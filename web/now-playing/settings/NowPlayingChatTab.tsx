// The "Chat-commando's" tab: chat platforms, command names, answers, cooldowns and link mode.
import { useRef } from "react";
import { chatPlatformIds } from "../../schemas/now-playing-config";
import { defaultSongRequestPlatforms } from "../../schemas/song-requests";
import { Card, ChoiceField, Button, Label, NumberField, Row, Section, Toggle, TypedField } from "../../shell/ui";
import type { SettingsTabProps } from "./props";
import { parseCommandNames, withToken } from "./rules";

const TYPED_DELAY_MS = 800;
const TOKEN_DELAY_MS = 300;
const COOLDOWN_DELAY_MS = 600;

const PLATFORMS: Record<(typeof chatPlatformIds)[number], { label: string; note?: string }> = {
  twitch: { label: "Twitch" },
  kick: { label: "Kick" },
  youtube: { label: "YouTube", note: "kost YouTube-quotum per antwoord" },
  discord: { label: "Discord", note: "antwoordt met een kaartje" },
};
const SWITCHES = [
  ["enabled", "Actief"],
  ["reply", "Antwoord in chat"],
  ["popup", "Popup op stream"],
] as const;

const TEMPLATES = [
  ["replyTemplate", "Als er muziek speelt"],
  ["replyIdleTemplate", "Als er niets speelt"],
  ["replyLastTemplate", "Vorig nummer"],
] as const;
type TemplateField = (typeof TEMPLATES)[number][0];

const COOLDOWNS = [
  ["userCooldownSeconds", "Cooldown per kijker"],
  ["globalCooldownSeconds", "Cooldown voor iedereen"],
] as const;

const TOKENS = ["{title}", "{artist}", "{album}", "{link}", "{progress}", "{duration}", "{requester}", "{user}"];

function PlatformTable({ config, patch }: Pick<SettingsTabProps, "config" | "patch">) {
  const platforms = config.chatPlatforms ?? defaultSongRequestPlatforms;
  return (
    <div className="overflow-x-auto">
      <table className="w-full text-left text-sm" data-testid="np-chat-platforms">
        <thead className="text-xs uppercase tracking-wider text-slate-500">
          <tr>
            <th className="py-1.5 pr-3 font-semibold">Platform</th>
            {SWITCHES.map(([key, label]) => (
              <th key={key} className="py-1.5 pr-3 font-semibold">
                {label}
              </th>
            ))}
          </tr>
        </thead>
        <tbody className="divide-y divide-white/5">
          {chatPlatformIds.map((id) => (
            <tr key={id} data-platform={id}>
              <td className="py-2 pr-3">
                <p className="font-medium text-slate-100">{PLATFORMS[id].label}</p>
                {PLATFORMS[id].note && <p className="text-xs text-slate-500">{PLATFORMS[id].note}</p>}
              </td>
              {SWITCHES.map(([key, label]) => (
                <td key={key} className="py-2 pr-3">
                  <Toggle
                    checked={platforms[id][key]}
                    label={<span className="sr-only">{`${PLATFORMS[id].label}: ${label}`}</span>}
                    onChange={(on) => {
                      // The whole object goes out, so the service never holds half of the defaults.
                      const whole = Object.fromEntries(chatPlatformIds.map((p) => [p, { ...platforms[p] }])) as typeof platforms;
                      patch({ chatPlatforms: { ...whole, [id]: { ...whole[id], [key]: on } } });
                    }}
                  />
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

export function NowPlayingChatTab({ config, patch }: SettingsTabProps) {
  const lastFocused = useRef<TemplateField>("replyTemplate");

  return (
    <div className="flex flex-col gap-4" data-testid="np-chat-tab">
      <Card>
        <PlatformTable config={config} patch={patch} />
      </Card>

      <Section title="Commando's" description="Werkt in elke chat die hierboven aan staat. Maximaal 5 namen.">
        <div className="grid gap-3 sm:grid-cols-2">
          <div>
            <Label htmlFor="np-chat-commands">Huidig nummer</Label>
            <TypedField
              id="np-chat-commands"
              placeholder="!song, !np"
              value={config.chatCommands.join(", ")}
              onLeave={(text) => {
                const names = parseCommandNames(text);
                if (names.length > 0) patch({ chatCommands: names });
                return names.join(", ");
              }}
            />
          </div>
          <div>
            <Label htmlFor="np-chat-last">Vorig nummer (leeg = uit)</Label>
            <TypedField
              id="np-chat-last"
              placeholder="!lastsong"
              maxLength={40}
              value={config.lastSongCommand}
              onText={(text) => patch({ lastSongCommand: text.trim() }, TYPED_DELAY_MS)}
            />
          </div>
        </div>
      </Section>

      <Section title="Antwoord" description="Klik op een variabele om ze in te voegen in het veld waar je laatst in typte.">
        {TEMPLATES.map(([field, label]) => (
          <div key={field}>
            <Label htmlFor={`np-chat-${field}`}>{label}</Label>
            <TypedField
              id={`np-chat-${field}`}
              maxLength={300}
              value={config[field]}
              onFocus={() => (lastFocused.current = field)}
              onText={(text) => patch({ [field]: text }, TYPED_DELAY_MS)}
            />
          </div>
        ))}
        <div className="flex flex-wrap gap-1.5" data-testid="np-chat-tokens">
          {TOKENS.map((token) => (
            <Button
              key={token}
              variant="secondary"
              className="px-2.5 py-1 font-mono text-xs"
              onClick={() => {
                const field = lastFocused.current;
                patch({ [field]: withToken(config[field], token) }, TOKEN_DELAY_MS);
              }}
            >
              {token}
            </Button>
          ))}
        </div>
        {COOLDOWNS.map(([field, label]) => (
          <Row key={field} label={label}>
            <NumberField
              label={label}
              min={0}
              max={3600}
              fallback={0}
              unit="s"
              value={config[field]}
              onSave={(seconds) => patch({ [field]: seconds }, COOLDOWN_DELAY_MS)}
            />
          </Row>
        ))}
        <ChoiceField
          label="Link in het antwoord"
          value={config.linkMode}
          onChange={(linkMode) => patch({ linkMode })}
          options={[
            ["SPOTIFY", "Link van de bron"],
            ["SONGLINK", "song.link (alle diensten)"],
            ["NONE", "geen link"],
          ]}
        />
      </Section>
    </div>
  );
}
