import { useCallback, useEffect, useRef, useState } from "react";
import { NowPlayingConfig } from "../../schemas/now-playing-config";
import { saveObsSettings } from "../../shell/obs";
import { Badge, Button, TitledCard, Input, Label } from "../../shell/ui";
import { connectObsAudio, holdObsAudio, obsAudioStatus, subscribeObsAudio } from "../obs-audio";
import type { NowPlayingTabProps } from "../page/tabs";
import { DEFAULT_OBS_URL, inputChoices, STATUS_LABELS, STATUS_REFRESH_MS } from "./obs-tab";

const ADDRESS_SAVE_MS = 800;

/** The connection the soundwave takes its levels from, its status and the input it listens to. */
export function ObsConnectionCard({
  config,
  patch,
  password,
  setPassword,
}: Pick<NowPlayingTabProps, "config" | "patch"> & { password: string; setPassword: (password: string) => void }) {
  const [address, setAddress] = useState(config.obsWsUrl);
  const [addressError, setAddressError] = useState<string | null>(null);
  const [audio, setAudio] = useState(obsAudioStatus);
  // Bumped on every new connection: the status follows the record that connection made.
  const [connection, setConnection] = useState(0);
  const connected = useRef({ url: "", password: "" });
  const settle = useRef<ReturnType<typeof setTimeout> | null>(null);

  const connect = useCallback((url: string, pw: string, input: string | null) => {
    connected.current = { url: url || DEFAULT_OBS_URL, password: pw };
    connectObsAudio(connected.current.url, pw, input);
    setConnection((n) => n + 1);
  }, []);

  // Only on opening the tab; later connections come from "Opslaan & testen".
  const opening = useRef({ url: config.obsWsUrl, password, input: config.obsAudioInput });
  useEffect(() => {
    const release = holdObsAudio();
    const { url, password: pw, input } = opening.current;
    connect(url, pw, input);
    return () => {
      release();
      if (settle.current) clearTimeout(settle.current);
    };
  }, [connect]);

  useEffect(() => {
    if (connection === 0) return;
    const refresh = () => setAudio(obsAudioStatus());
    refresh();
    const stop = subscribeObsAudio(refresh);
    const timer = setInterval(refresh, STATUS_REFRESH_MS);
    return () => {
      stop();
      clearInterval(timer);
    };
  }, [connection]);

  const changeAddress = (text: string) => {
    setAddress(text);
    const read = NowPlayingConfig.shape.obsWsUrl.safeParse(text);
    if (!read.success) {
      setAddressError("Geen geldig adres: het begint met ws:// of wss://, bijvoorbeeld ws://127.0.0.1:4455.");
      return;
    }
    setAddressError(null);
    patch({ obsWsUrl: read.data }, ADDRESS_SAVE_MS);
  };

  const saveAndTest = () => {
    const read = NowPlayingConfig.shape.obsWsUrl.safeParse(address);
    const url = read.success ? read.data : config.obsWsUrl;
    saveObsSettings({ url: url || DEFAULT_OBS_URL, password });
    // An empty field is no new password: it would wipe the one the service keeps.
    if (password) patch({ obsWsPassword: password });
    connect(url, password, config.obsAudioInput);
    if (settle.current) clearTimeout(settle.current);
    settle.current = setTimeout(() => setAudio(obsAudioStatus()), STATUS_REFRESH_MS);
  };

  const chooseInput = (value: string) => {
    const input = value || null;
    patch({ obsAudioInput: input });
    connectObsAudio(connected.current.url, connected.current.password, input);
  };

  const status = STATUS_LABELS[audio.status];
  return (
    <TitledCard title="OBS-koppeling" description="Voor de soundwave: OBS geeft ~20× per seconde het volume van je geluid door. Alles blijft op je eigen pc.">
      <div className="grid gap-3 sm:grid-cols-[1fr_1fr_auto] sm:items-end">
        <div>
          <Label htmlFor="np-obs-url">Adres</Label>
          <Input
            id="np-obs-url"
            value={address}
            placeholder={DEFAULT_OBS_URL}
            aria-invalid={addressError ? true : undefined}
            onChange={(e) => changeAddress(e.target.value)}
          />
        </div>
        <div>
          <Label htmlFor="np-obs-password">Wachtwoord</Label>
          <Input
            id="np-obs-password"
            type="password"
            autoComplete="off"
            value={password}
            placeholder={config.hasObsPassword ? "•••••• (opgeslagen)" : "OBS → Extra → WebSocket-instellingen"}
            onChange={(e) => setPassword(e.target.value)}
          />
        </div>
        <Button onClick={saveAndTest}>Opslaan & testen</Button>
      </div>
      {addressError && (
        <p className="mt-1 text-xs text-rose-400" role="alert">
          {addressError}
        </p>
      )}
      <div className="mt-3" data-testid="np-obs-status" data-status={audio.status}>
        <Badge tone={status.tone}>{status.text}</Badge>
      </div>
      {audio.status === "unreachable" && (
        <p className="mt-2 text-sm text-amber-300">Zet in OBS: Extra → WebSocket-serverinstellingen → server inschakelen (poort 4455).</p>
      )}
      <div className="mt-4">
        <Label htmlFor="np-obs-input">Luisteren naar</Label>
        <select
          id="np-obs-input"
          className="w-full rounded-xl border border-white/10 bg-surface-900/70 px-3 py-2 text-sm text-slate-100"
          value={config.obsAudioInput ?? ""}
          onChange={(e) => chooseInput(e.target.value)}
        >
          <option value="">Luidste geluidsbron (aanbevolen)</option>
          {inputChoices(config.obsAudioInput, audio.inputs).map((name) => (
            <option key={name} value={name}>
              {name}
            </option>
          ))}
        </select>
        <p className="mt-1 text-xs text-slate-500">Kies je Spotify- of Desktop Audio-bron, zodat je microfoon de golf niet laat bewegen.</p>
      </div>
      <p className="mt-4 text-xs text-slate-500">
        Het wachtwoord wordt versleuteld bewaard en alleen aan je eigen overlay-links meegegeven, zodat de widget in OBS verbinding kan maken.
      </p>
    </TitledCard>
  );
}
