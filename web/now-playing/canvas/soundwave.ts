// The soundwave's numbers, apart from drawing: settings, the simulated level and beat, each
// bar's target and its smoothing, and each bar's colour. Kept pure so a fixed dt gives fixed frames.
import { isHexColor, mixColor, resolveColor, type ColorContext } from "./colors";
import { num, str, bool, type Props } from "./track";

export type WaveSettings = {
  source: string;
  style: string;
  dir: string;
  color: string;
  cc: string;
  c2: string;
  glow: boolean;
  silence: string;
  freq: string;
  bars: number;
  sensitivity: number;
  smoothing: number;
  floor: number;
  gap: number;
  radius: number;
};

export function waveSettings(p: Props): WaveSettings {
  const cc = str(p, "cc", "#2f8fff", true);
  return {
    source: str(p, "source", "obs"),
    style: str(p, "style", "bars"),
    dir: str(p, "dir", "up"),
    color: str(p, "color", "accent"),
    cc,
    c2: str(p, "c2", cc, true),
    glow: bool(p, "glow"),
    silence: str(p, "silence", "flat"),
    freq: str(p, "freq", "full"),
    bars: Math.min(160, Math.max(4, Math.round(num(p, "count", 48)))),
    sensitivity: num(p, "sens", 70) / 70,
    smoothing: Math.min(0.95, (num(p, "smooth", 60) / 100) * 0.92),
    floor: num(p, "minh", 8) / 100,
    gap: Math.max(0, num(p, "gap", 3)),
    radius: Math.max(0, num(p, "radius", 3)),
  };
}

/** State carried from frame to frame. */
export type WaveState = { t: number; simLevel: number; values: Float32Array; colors: { key: string; list: string[] } };

export const newWaveState = (bars: number): WaveState => ({ t: 0, simLevel: 0, values: new Float32Array(bars), colors: { key: "", list: [] } });

const BEAT_HZ = 1.9666666666666666;

/** Advances the simulated level one step; the beat pulses about twice a second while playing. */
export function simulateLevel(state: WaveState, dt: number, playing: boolean): { level: number; beat: number } {
  const target = playing ? 0.55 + 0.25 * Math.sin(0.7 * state.t) : 0;
  state.simLevel += (target - state.simLevel) * Math.min(1, 3 * dt);
  const beat = playing ? Math.max(0, Math.sin(2 * Math.PI * BEAT_HZ * state.t)) ** 10 : 0;
  return { level: state.simLevel, beat };
}

function emphasis(freq: string, g: number): number {
  if (freq === "bass") return Math.exp(-3.2 * g) * 1.3;
  if (freq === "voice") return Math.exp(-((g - 0.45) ** 2) / 0.04) * 1.2;
  return 1 - 0.45 * g;
}

/** What bar k aims at this frame, before smoothing. */
export function barTarget(k: number, s: WaveSettings, t: number, level: number, beat: number, playing: boolean): number {
  if (!playing) return s.silence === "idle" ? 0.12 + 0.08 * Math.sin(2 * t + 0.35 * k) : 0;
  const g = k / s.bars;
  const e = emphasis(s.freq, g);
  if (s.source === "beat") return beat * Math.exp(-2.5 * g) * e * s.sensitivity;
  const c = Math.sin(12.9898 * k) * 0.5 + 0.5;
  const f = Math.cos(4.1414 * k) * 0.5 + 0.5;
  const w = 0.55 + 0.45 * Math.sin(t * (2.2 + 3 * c) + 0.6 * k + 6 * f);
  return (level * w * 0.9 + beat * Math.exp(-3 * g) * 0.6) * e * s.sensitivity;
}

/**
 * One frame: time moves on by dt (at most 0.1 s), every bar eases toward its target. `level`
 * comes from OBS when it is live, else null and the simulation stands in.
 */
export function stepWave(
  state: WaveState,
  s: WaveSettings,
  dtSeconds: number,
  playing: boolean,
  obs: { level: number; beat: number } | null,
): void {
  const dt = Math.min(0.1, Math.max(0, Number.isFinite(dtSeconds) ? dtSeconds : 0));
  state.t += dt;
  if (state.values.length !== s.bars) state.values = new Float32Array(s.bars);
  const sim = simulateLevel(state, dt, playing);
  let { level, beat } = obs ?? sim;
  if (s.source === "beat") level *= 0.35;
  for (let k = 0; k < s.bars; k++) {
    const z = barTarget(k, s, state.t, level, beat, playing);
    state.values[k] = state.values[k] * s.smoothing + z * (1 - s.smoothing);
  }
}

/** Height of bar k as a part of the box. */
export const barHeight = (s: WaveSettings, v: number) => Math.max(s.floor, Math.min(1, v));

export type WaveColors = ColorContext & { accent2: string; progress: number };

export function barColor(k: number, s: WaveSettings, t: number, ctx: WaveColors): string {
  const g = k / s.bars;
  switch (s.color) {
    case "rainbow":
      return `hsl(${300 * g + 20 * t}, 90%, 60%)`;
    case "grad":
      return mixColor(isHexColor(ctx.accent) ? ctx.accent : "#2f8fff", ctx.accent2, g);
    case "progress":
      return g < ctx.progress ? ctx.coverColor : "#3d4356";
    case "custom":
      return g < 0.5 ? s.cc : mixColor(s.cc, s.c2, (g - 0.5) * 2);
    default:
      return resolveColor(s.color, s.cc, ctx);
  }
}

/** Every bar's colour this frame; built again only when something it depends on changed. */
export function barColors(state: WaveState, s: WaveSettings, ctx: WaveColors): string[] {
  const timed = s.color === "rainbow";
  // Progress colours change only where the progress passes a bar.
  const reached = s.color === "progress" ? Math.ceil(ctx.progress * s.bars) : 0;
  const key = timed ? "" : [s.color, s.cc, s.c2, s.bars, ctx.accent, ctx.accent2, ctx.coverColor, reached].join("|");
  if (timed || key !== state.colors.key) {
    state.colors = { key, list: Array.from({ length: s.bars }, (_, k) => barColor(k, s, state.t, ctx)) };
  }
  return state.colors.list;
}
