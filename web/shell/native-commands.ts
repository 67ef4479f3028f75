// The native commands the page may call: name → named arguments → answer. `invoke` (bridge.ts)
// takes only these names and their arguments, as web/schemas types the service's. An answer the
// page checks itself before use is `unknown` here.

type NoArgs = Record<string, never>;
type Window = { label?: string };

export type NativeCommands = {
  // The program's own commands.
  capture_list_games: { args: { known: Array<[pattern: string, name: string]> }; answer: unknown };
  capture_start: { args: { hwnd: number; path: string; url: string; token: string }; answer: null };
  capture_stop: { args: NoArgs; answer: null };
  capture_pause: { args: { paused: boolean }; answer: null };
  media_now_playing: { args: { onlySpotify: boolean; withArt: boolean }; answer: unknown };

  // The studio viewer's native room.
  "plugin:capture-viewer|join": { args: { url: string; token: string }; answer: unknown };
  "plugin:capture-viewer|tiles": {
    args: { session: number; tiles: Array<{ picture: number; width: number; height: number }> };
    answer: null;
  };
  "plugin:capture-viewer|leave": { args: { session: number }; answer: null };

  // The shell's plug-ins.
  "plugin:opener|open_url": { args: { url: string }; answer: null };
  "plugin:updater|check": { args: NoArgs; answer: unknown };
  "plugin:updater|download": { args: NoArgs; answer: null };
  "plugin:updater|install": { args: NoArgs; answer: null };
  "plugin:updater|download_and_install": { args: NoArgs; answer: null };
  "plugin:process|exit": { args: { code?: number | null }; answer: null };
  "plugin:process|restart": { args: NoArgs; answer: null };
  "plugin:deep-link|get_current": { args: NoArgs; answer: unknown };

  // The page host's own.
  "plugin:window|is_maximized": { args: Window; answer: boolean };
  "plugin:window|minimize": { args: Window; answer: null };
  "plugin:window|toggle_maximize": { args: Window; answer: null };
  "plugin:window|internal_toggle_maximize": { args: Window; answer: null };
  "plugin:window|close": { args: Window; answer: null };
  "plugin:window|start_dragging": { args: Window; answer: null };
  "plugin:event|listen": { args: { event: string; target?: { kind: string }; handler: number }; answer: number };
  "plugin:event|unlisten": { args: { event?: string; eventId: number }; answer: null };
  "plugin:event|emit": { args: { event: string; payload?: unknown }; answer: null };
  "plugin:event|emit_to": { args: { event: string; payload?: unknown }; answer: null };
  "plugin:app|version": { args: NoArgs; answer: string };
  "plugin:app|name": { args: NoArgs; answer: string };
  "plugin:app|identifier": { args: NoArgs; answer: string };
};

export type NativeCommand = keyof NativeCommands;
export type NativeArgs<C extends NativeCommand> = NativeCommands[C]["args"];
export type NativeAnswer<C extends NativeCommand> = NativeCommands[C]["answer"];
/** The arguments as `invoke` takes them: optional where the command needs none. */
export type InvokeArgs<C extends NativeCommand> = NoArgs extends NativeArgs<C>
  ? [args?: NativeArgs<C>]
  : [args: NativeArgs<C>];
