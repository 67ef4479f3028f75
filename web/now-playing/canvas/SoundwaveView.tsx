// The soundwave: a canvas drawn every animation frame from OBS's audio level or a simulation.
import { useEffect, useRef } from "react";
import { connectObsAudio, holdObsAudio, readAudioLevel } from "../obs-audio";
import { useRenderContext, type RenderContext } from "./context";
import { barColors, barHeight, newWaveState, stepWave, waveSettings, type WaveSettings, type WaveState } from "./soundwave";
import { liveProgressMs, progressFraction, type Props } from "./track";

const MAX_RATIO = 2;

// Every soundwave on the page reads the one shared meter; reading it twice in a frame would
// smooth it twice as fast, so a frame's reading is kept for the other waves of that frame.
let shared = { frame: -1, reading: { level: 0, beat: 0, live: false } };
function readLevelOnce(frame: number, dt: number) {
  if (shared.frame !== frame) shared = { frame, reading: readAudioLevel(dt) };
  return shared.reading;
}

export function SoundwaveView({ p, w, h }: { p: Props; w: number; h: number }) {
  const ctx = useRenderContext();
  const canvas = useRef<HTMLCanvasElement>(null);
  const settings = waveSettings(p);
  const obs = settings.source === "obs" ? ctx.audio : null;
  const url = obs?.url ?? null;
  const password = obs?.password ?? "";
  const input = obs?.input ?? null;

  useEffect(() => {
    if (!url) return;
    const release = holdObsAudio();
    connectObsAudio(url, password, input);
    return release;
  }, [url, password, input]);

  // The newest render's inputs, read by the frame loop without restarting it.
  const latest = useRef({ settings, ctx, w, h, useObs: !!url });
  latest.current = { settings, ctx, w, h, useObs: !!url };
  const state = useRef<WaveState>(newWaveState(settings.bars));

  useEffect(() => {
    const el = canvas.current;
    const g = el?.getContext("2d");
    if (!el || !g) return;
    let last = performance.now();
    let frame = 0;
    const draw = (frameTime = -1) => {
      const now = performance.now();
      const dt = (now - last) / 1000;
      last = now;
      const { settings: s, ctx: c, w: cw, h: ch, useObs } = latest.current;
      const ratio = Math.min(MAX_RATIO, window.devicePixelRatio || 1);
      const width = Math.max(1, Math.round(cw * ratio));
      const height = Math.max(1, Math.round(ch * ratio));
      if (el.width !== width || el.height !== height) {
        el.width = width;
        el.height = height;
      }
      const reading = useObs ? (frameTime >= 0 ? readLevelOnce(frameTime, Math.min(0.1, dt)) : readAudioLevel(Math.min(0.1, dt))) : null;
      const playing = !!c.track.isPlaying;
      stepWave(state.current, s, dt, playing, reading?.live ? reading : null);
      g.setTransform(1, 0, 0, 1, 0, 0);
      g.clearRect(0, 0, width, height);
      if (playing || s.silence !== "hide") {
        g.setTransform(ratio, 0, 0, ratio, 0, 0);
        drawWave(g, s, state.current, c, cw, ch, ratio);
      }
      if (!c.still) frame = requestAnimationFrame(draw);
    };
    draw();
    return () => cancelAnimationFrame(frame);
  }, [ctx.still]);

  return <canvas ref={canvas} style={{ position: "absolute", inset: 0, width: "100%", height: "100%", display: "block" }} />;
}

function drawWave(g: CanvasRenderingContext2D, s: WaveSettings, state: WaveState, c: RenderContext, w: number, h: number, ratio: number) {
  const n = s.bars;
  const progress = s.color === "progress" ? progressFraction(c.track, liveProgressMs(c.track)) : 0;
  const list = barColors(state, s, { ...c, progress });
  const color = (k: number) => list[k];
  const height = (k: number) => barHeight(s, state.values[k]);
  const glow = (col: string) => {
    g.shadowBlur = s.glow ? 12 * ratio : 0;
    g.shadowColor = col;
  };

  if (s.style === "line" || s.style === "fill") {
    const points = Array.from({ length: n }, (_, k) => {
      const v = height(k);
      const x = (k / (n - 1)) * w;
      const y = s.dir === "down" ? v * h : s.dir === "center" ? h / 2 - Math.sin(0.9 * k + 4 * state.t) * v * (h / 2) : h - v * h;
      return [x, y] as const;
    });
    g.beginPath();
    g.moveTo(points[0][0], points[0][1]);
    for (let k = 1; k < n - 1; k++) {
      const [x, y] = points[k];
      const [nx, ny] = points[k + 1];
      g.quadraticCurveTo(x, y, (x + nx) / 2, (y + ny) / 2);
    }
    g.lineTo(points[n - 1][0], points[n - 1][1]);
    const first = color(0);
    glow(first);
    if (s.style === "line") {
      g.lineWidth = 3;
      g.strokeStyle = first;
      g.lineJoin = "round";
      g.stroke();
      return;
    }
    const edge = s.dir === "down" ? 0 : h;
    g.lineTo(w, edge);
    g.lineTo(0, edge);
    g.closePath();
    const gradient = g.createLinearGradient(0, 0, w, 0);
    gradient.addColorStop(0, first);
    gradient.addColorStop(1, color(n - 1));
    g.globalAlpha = 0.8;
    g.fillStyle = gradient;
    g.fill();
    g.globalAlpha = 1;
    return;
  }

  if (s.style === "circle") {
    const side = Math.min(w, h);
    const r = 0.28 * side;
    g.lineCap = "round";
    g.lineWidth = Math.max(1.5, ((2 * Math.PI * r) / n) * 0.55);
    for (let k = 0; k < n; k++) {
      const a = -Math.PI / 2 + (2 * Math.PI * k) / n;
      const len = height(k) * 0.22 * side;
      const col = color(k);
      glow(col);
      g.strokeStyle = col;
      g.beginPath();
      g.moveTo(w / 2 + Math.cos(a) * r, h / 2 + Math.sin(a) * r);
      g.lineTo(w / 2 + Math.cos(a) * (r + len), h / 2 + Math.sin(a) * (r + len));
      g.stroke();
    }
    return;
  }

  const bw = Math.max(1, (w - (n - 1) * s.gap) / n);
  for (let k = 0; k < n; k++) {
    const x = k * (bw + s.gap);
    const v = height(k);
    const bh = v * h;
    const col = color(k);
    glow(col);
    g.fillStyle = col;
    if (s.style === "led") {
      drawLed(g, x, bw, h, v, col);
    } else if (s.style === "dots") {
      const r = Math.min(bw / 2, 6);
      const y = s.dir === "down" ? bh : s.dir === "center" ? h / 2 : h - bh;
      g.beginPath();
      g.arc(x + bw / 2, Math.min(h - r, Math.max(r, y)), r, 0, 2 * Math.PI);
      g.fill();
    } else {
      const centred = s.style === "mirror" ? s.dir !== "down" : s.dir === "center";
      const y = centred ? (h - bh) / 2 : s.dir === "down" ? 0 : h - bh;
      roundRect(g, x, y, bw, bh, Math.min(s.radius, bw / 2, bh / 2));
    }
  }
}

const LED_CELLS = 10;

function drawLed(g: CanvasRenderingContext2D, x: number, bw: number, h: number, v: number, col: string) {
  const gap = 1;
  const cell = (h - (LED_CELLS - 1) * gap) / LED_CELLS;
  const lit = Math.round(v * LED_CELLS);
  for (let i = 0; i < LED_CELLS; i++) {
    const on = i < lit;
    g.globalAlpha = on ? 1 : 0.12;
    g.fillStyle = on && i >= LED_CELLS - 2 ? "#ff5f5f" : on && i >= LED_CELLS - 4 ? "#fbbf24" : col;
    g.fillRect(x, h - (i + 1) * cell - i * gap, bw, cell);
  }
  g.globalAlpha = 1;
}

function roundRect(g: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number) {
  g.beginPath();
  if (typeof g.roundRect === "function" && r > 0) g.roundRect(x, y, w, h, r);
  else g.rect(x, y, w, h);
  g.fill();
}
