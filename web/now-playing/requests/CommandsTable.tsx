import { useEffect, useState } from "react";
import {
  musicRequestCommandInfo,
  musicRequestCommands,
  musicRequestLevelLabels,
  musicRequestLevels,
  type MusicRequestCommand,
  type MusicRequestCommandSettings,
  type MusicRequestLevel,
  type MusicRequestSettings,
} from "../../schemas/music-requests";
import { Input, NumberField, Section, Select, Toggle } from "../../shell/ui";
import { commandNameFrom, needsPremiumTag, SAVE_DELAY, type Route, type SettingsChange } from "./requests";

/** A command name field: the typed name is tidied when the field is left or Enter is pressed. */
export function CommandNameInput({ value, onSave, label }: { value: string; onSave: (name: string) => void; label: string }) {
  const [text, setText] = useState(value);
  useEffect(() => setText(value), [value]);
  const commit = () => {
    const name = commandNameFrom(text, value);
    if (name) onSave(name);
    else setText(value);
  };
  return (
    <Input
      aria-label={label}
      className="w-36 font-mono"
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === "Enter") commit();
      }}
    />
  );
}

function Detail({ command, settings, change }: { command: MusicRequestCommand; settings: MusicRequestSettings; change: (c: SettingsChange, delay: number) => void }) {
  const number = (field: "voteskipCount" | "voteskipWindowSeconds" | "volumeMin" | "volumeMax", min: number, max: number, label: string) => (
    <NumberField compact value={settings[field]} min={min} max={max} label={label} className="w-16" onSave={(v) => change({ [field]: v }, SAVE_DELAY.number)} />
  );
  if (command === "voteskip") {
    return (
      <span className="inline-flex flex-wrap items-center gap-1">
        Overgeslagen bij {number("voteskipCount", 1, 500, "Stemmen")} stemmen binnen {number("voteskipWindowSeconds", 10, 600, "Binnen seconden")} s
      </span>
    );
  }
  if (command === "volume") {
    return (
      <span className="inline-flex flex-wrap items-center gap-1">
        Tussen {number("volumeMin", 0, 100, "Volume van")} en{number("volumeMax", 0, 100, "Volume tot")} %
      </span>
    );
  }
  return <>{musicRequestCommandInfo[command].text}</>;
}

export function CommandsTable({
  settings,
  route,
  change,
}: {
  settings: MusicRequestSettings;
  route: Route;
  change: (c: SettingsChange, delay: number) => void;
}) {
  const edit = (command: MusicRequestCommand, fields: Partial<MusicRequestCommandSettings>) =>
    change({ commands: { [command]: fields } }, SAVE_DELAY.command);
  return (
    <Section compact title="Chat-commando's" description="Kies per commando wie het mag gebruiken. Werkt in Twitch-, Kick- en YouTube-chat." testId="mr-commands">
      <div className="overflow-x-auto">
        <table className="w-full text-left text-sm">
          <thead className="text-[11px] uppercase tracking-wider text-slate-500">
            <tr>
              <th className="py-2 pr-3 font-semibold">Commando</th>
              <th className="py-2 pr-3 font-semibold">Wat het doet</th>
              <th className="py-2 pr-3 font-semibold">Wie mag het</th>
              <th className="py-2 pr-3 font-semibold">Cooldown</th>
              <th className="py-2 font-semibold">Aan</th>
            </tr>
          </thead>
          <tbody>
            {musicRequestCommands.map((command) => {
              const c = settings.commands[command];
              const info = musicRequestCommandInfo[command];
              return (
                <tr key={command} className="border-t border-white/5 align-middle" data-command={command}>
                  <td className="py-2 pr-3">
                    <CommandNameInput value={c.name} label={`Commando ${info.title}`} onSave={(name) => edit(command, { name })} />
                  </td>
                  <td className="py-2 pr-3">
                    <p className="font-medium text-slate-200">
                      {info.title}
                      {needsPremiumTag(command, info.premium, route) && (
                        <span className="ml-2 rounded bg-[#1db954]/15 px-1.5 py-0.5 text-[10px] font-semibold uppercase text-[#1ed760]">Premium</span>
                      )}
                    </p>
                    <p className="text-xs text-slate-400">
                      <Detail command={command} settings={settings} change={change} />
                    </p>
                  </td>
                  <td className="py-2 pr-3">
                    <Select compact aria-label={`Wie mag ${info.title}`} value={c.role} onChange={(e) => edit(command, { role: e.target.value as MusicRequestLevel })}>
                      {musicRequestLevels.map((level) => (
                        <option key={level} value={level}>
                          {musicRequestLevelLabels[level]}
                        </option>
                      ))}
                    </Select>
                  </td>
                  <td className="whitespace-nowrap py-2 pr-3">
                    <NumberField
                      compact
                      value={c.cooldownSeconds}
                      min={0}
                      max={3600}
                      label={`Cooldown ${info.title}`}
                      onSave={(cooldownSeconds) => edit(command, { cooldownSeconds })}
                    />{" "}
                    <span className="text-xs text-slate-400">s</span>
                  </td>
                  <td className="py-2">
                    <Toggle checked={c.enabled} onChange={(enabled) => edit(command, { enabled })} label={<span className="sr-only">{`${info.title} aan`}</span>} />
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
      <p className="mt-3 text-xs text-slate-500">De streamer mag altijd alles, mods hebben geen cooldown. Kick kent geen VIP's; op YouTube tellen leden als subs.</p>
    </Section>
  );
}
