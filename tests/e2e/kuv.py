"""Helpers for driving the real kuv-desktop program: its environment, its window, its page."""

from __future__ import annotations

import os
import shutil
import signal
import stat
import subprocess
import time
from pathlib import Path

from webdriver import Driver, Session

ROOT = Path(__file__).resolve().parents[2]


def wait_for(condition, timeout: float = 30, interval: float = 0.1, what: str = "condition"):
    """Polls until `condition()` is truthy and returns that value; fails after `timeout`."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            last = condition()
        except Exception as e:  # the page or window may not be there yet
            last = e
        else:
            if last:
                return last
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what} (last: {last!r})")
        time.sleep(interval)


def program_binary() -> str:
    given = os.environ.get("KUV_DESKTOP")
    candidates = [given] if given else [str(ROOT / "build" / p / "kuv-desktop")
                                        for p in ("ci", "debug")]
    for c in candidates:
        if c and os.access(c, os.X_OK):
            return c
    raise AssertionError(f"kuv-desktop not built (looked at {candidates}); set KUV_DESKTOP")


def artifacts_dir() -> Path:
    d = Path(os.environ.get("KUV_ARTIFACTS") or ROOT / "artifacts")
    d.mkdir(parents=True, exist_ok=True)
    return d


class ProgramEnv:
    """A private HOME and XDG directories for one program, with a desktop whose default handler
    for http, https, mailto and tel is a script that records each address it is given."""

    SCHEMES = ("http", "https", "mailto", "tel")

    def __init__(self, base: Path, extra: dict[str, str] | None = None):
        if not os.environ.get("DISPLAY"):
            raise AssertionError("DISPLAY is not set: start Xvfb (scripts/lib/peers.sh start_x)")
        self.base = base
        self.home = base / "home"
        dirs = {
            "XDG_CONFIG_HOME": self.home / ".config",
            "XDG_DATA_HOME": self.home / ".local" / "share",
            "XDG_CACHE_HOME": self.home / ".cache",
            "XDG_STATE_HOME": self.home / ".local" / "state",
            "XDG_RUNTIME_DIR": base / "runtime",
        }
        for d in dirs.values():
            d.mkdir(parents=True, exist_ok=True)
        os.chmod(dirs["XDG_RUNTIME_DIR"], 0o700)
        self.opened_log = base / "opened.txt"
        self._install_recording_opener(dirs["XDG_DATA_HOME"], dirs["XDG_CONFIG_HOME"])
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        self.env.update({k: str(v) for k, v in dirs.items()})
        self.env["HOME"] = str(self.home)
        self.env["XDG_DATA_DIRS"] = "/usr/local/share:/usr/share"
        self.env.pop("BROWSER", None)
        self.env.update(extra or {})

    def _install_recording_opener(self, data_home: Path, config_home: Path) -> None:
        recorder = self.base / "record-opened"
        recorder.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.opened_log}"\n')
        recorder.chmod(recorder.stat().st_mode | stat.S_IXUSR)
        apps = data_home / "applications"
        apps.mkdir(parents=True, exist_ok=True)
        mimes = ";".join(f"x-scheme-handler/{s}" for s in self.SCHEMES)
        (apps / "kuv-test-recorder.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Recorder\n"
            f"Exec={recorder} %u\nMimeType={mimes};\nNoDisplay=true\n")
        (config_home / "mimeapps.list").write_text(
            "[Default Applications]\n" +
            "".join(f"x-scheme-handler/{s}=kuv-test-recorder.desktop\n" for s in self.SCHEMES))

    def opened(self) -> list[str]:
        try:
            return self.opened_log.read_text().splitlines()
        except FileNotFoundError:
            return []


# A tap on the page's transport: answers to the tests' own calls (ids from 1e9 up) go to the
# test, every event is recorded in `__kuvTest.events`, and the page's own bridge keeps working
# beside it (its receive is kept and called, even when it attaches later).
_TAP_JS = r"""
const t = window.__KUV_IPC__;
if (t && !t.__kuvTest) {
  const mine = new Map();
  const events = [];
  let pageReceive = t.receive;
  const wrapper = function (m) {
    if (m && typeof m.id === "number" && mine.has(m.id)) {
      const f = mine.get(m.id); mine.delete(m.id); f(m); return;
    }
    if (m && typeof m.event === "string") events.push(m);
    if (typeof pageReceive === "function") pageReceive.call(t, m);
  };
  Object.defineProperty(t, "receive", {configurable: true, get() { return wrapper; },
                                       set(f) { pageReceive = f; }});
  t.__kuvTest = {mine, events, next: 1e9};
}
return !!t;
"""

# Calls a command through the page's transport and answers {ok, value}.
_INVOKE_JS = "(function(){" + _TAP_JS + "})();" + r"""
const [cmd, args, done] = arguments;
const t = window.__KUV_IPC__;
if (!t) { done({ok: false, value: "__no_transport__"}); return; }
const id = t.__kuvTest.next++;
// `text` keeps the answer's key order, which the WebDriver transport does not.
t.__kuvTest.mine.set(id, (m) => done({ok: m.ok, value: m.value, text: JSON.stringify(m.value)}));
t.post({id, cmd, args});
"""


class Program:
    """The real program, started by WebKitWebDriver with --automation, on its main window."""

    def __init__(self, env: ProgramEnv, args: list[str] | None = None, log_name: str = "program"):
        self.env = env
        self.binary = program_binary()
        # The driver's output, with the program's own (it inherits the driver's).
        self.log_path = env.base / f"{log_name}-webdriver.log"
        self.driver = Driver(env.env, str(self.log_path))
        try:
            self.session: Session = self.driver.new_session(self.binary,
                                                            ["--automation", *(args or [])])
            self.pid = wait_for(lambda: (self.driver.child_pids() or [None])[0],
                                what="the program's process")
            wait_for(lambda: self.execute("return document.readyState") == "complete",
                     what="the page to load")
        except BaseException:
            self.close()
            raise

    def execute(self, script: str, *args):
        return self.session.execute(script, *args)

    def invoke(self, cmd: str, args: object | None = None, timeout: float = 30) -> dict:
        return self.session.execute_async(_INVOKE_JS, cmd, {} if args is None else args,
                                          timeout=timeout)

    def answer(self, cmd: str, args: object | None = None, timeout: float = 30) -> dict:
        """As `invoke`, without the answer's text: {ok, value}."""
        r = self.invoke(cmd, args, timeout)
        return {"ok": r["ok"], "value": r["value"]}

    def tap(self) -> bool:
        """Installs the transport tap now (invoke does it too); false without a transport."""
        return self.execute(_TAP_JS)

    def events(self, name: str | None = None) -> list[dict]:
        """Events the page received since the tap was installed, optionally of one name."""
        got = self.execute("const t = window.__KUV_IPC__;"
                           "return t && t.__kuvTest ? t.__kuvTest.events : [];")
        return [e for e in got if name is None or e["event"] == name]

    def window_id(self) -> str:
        return wait_for(lambda: program_window(self.pid), what="the main window")

    def alive(self) -> bool:
        try:
            os.kill(self.pid, 0)
        except ProcessLookupError:
            return False
        with open(f"/proc/{self.pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"

    def close(self) -> None:
        session = getattr(self, "session", None)
        if session:
            session.quit()
        pid = getattr(self, "pid", None)
        if pid:
            for sig in (signal.SIGTERM, signal.SIGKILL):
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    break
                try:
                    wait_for(lambda: not self.alive(), timeout=10, what="the program to end")
                    break
                except AssertionError:
                    continue
        self.driver.close()


def program_window(pid: int, title: str = "^KUV Bot$") -> str | None:
    """The visible "KUV Bot" window of process `pid` (its title matching the pattern `title`),
    if there is one. `--all`: xdotool's search otherwise takes either condition, and finds
    another program's window by its title (a program that has just ended keeps its window until
    the X server has let it go)."""
    out = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid),
                          "--name", title], capture_output=True, text=True)
    ids = out.stdout.split()
    return ids[0] if ids else None


def fatal_dialog(pid: int) -> str | None:
    """The "KUV Bot" dialog in which process `pid` shows the failure that ends it, if it is up."""
    win = program_window(pid)
    if win and "_NET_WM_WINDOW_TYPE_DIALOG" in xprop(win, "_NET_WM_WINDOW_TYPE"):
        return win
    return None


def close_window(win: str) -> None:
    """Closes `win` as its title bar's close button does (through the window manager)."""
    subprocess.run(["wmctrl", "-i", "-c", win], check=True, timeout=30)


def x_output(*cmd: str) -> str:
    """An X tool's output; its failure (a window that is gone) raises with the tool's message
    rather than reading as an empty answer."""
    out = subprocess.run(cmd, capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)}: {out.stderr.strip() or out.returncode}")
    return out.stdout


def xprop(window: str, prop: str) -> str:
    return x_output("xprop", "-id", window, prop).strip()


def net_wm_state(window: str) -> set[str]:
    line = xprop(window, "_NET_WM_STATE")
    if "=" not in line:
        return set()
    return {a.strip() for a in line.split("=", 1)[1].split(",") if a.strip()}


def wm_state_iconic(window: str) -> bool:
    return "Iconic" in xprop(window, "WM_STATE")


def motif_decorations_off(window: str) -> bool:
    """_MOTIF_WM_HINTS flags has MWM_HINTS_DECORATIONS (2) and decorations 0."""
    line = xprop(window, "_MOTIF_WM_HINTS")
    if "=" not in line:
        return False
    fields = [int(x, 0) for x in line.split("=", 1)[1].split(",")]
    return len(fields) >= 3 and fields[0] & 2 and fields[2] == 0


def frame_extents(window: str) -> list[int] | None:
    line = xprop(window, "_NET_FRAME_EXTENTS")
    if "=" not in line:
        return None
    return [int(x) for x in line.split("=", 1)[1].split(",")]


def screenshot(name: str, session: Session | None = None) -> Path:
    """The whole X screen (or, without ImageMagick, the page) into $KUV_ARTIFACTS/<name>.png."""
    path = artifacts_dir() / f"{name}.png"
    if shutil.which("import"):
        subprocess.run(["import", "-window", "root", str(path)], check=True, timeout=60)
    elif session is not None:
        path.write_bytes(session.screenshot_png())
    return path
