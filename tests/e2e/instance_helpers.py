"""Page-side event recording and process helpers for the single-instance and updater tests."""

from __future__ import annotations

import os
import signal
import subprocess
from pathlib import Path

from kuv import program_binary, wait_for
from webdriver import WebDriverError

# Wraps the transport's receive (after the harness's own wrapper) so that events for handler
# numbers from 5e8 up are recorded in window.__kuvRecorded instead of reaching the page's bridge.
_RECORDER_JS = r"""
const t = window.__KUV_IPC__;
if (!t.__kuvRec) {
  const d = Object.getOwnPropertyDescriptor(t, "receive");
  const prev = d && d.get ? d.get.call(t) : t.receive;
  const rec = [];
  const wrapper = function (m) {
    if (m && typeof m.event === "string" && m.handler >= 5e8) rec.push(m);
    else if (typeof prev === "function") prev.call(t, m);
  };
  Object.defineProperty(t, "receive", {configurable: true, get() { return wrapper; },
                                       set(f) { if (d && d.set) d.set.call(t, f); }});
  t.__kuvRec = rec;
}
return true;
"""


def record_events(app, *events: str) -> None:
    """Listens for `events` through the page's transport; read them with recorded(app)."""
    assert app.invoke("plugin:app|version")["ok"]  # the harness's wrapper goes first
    app.execute(_RECORDER_JS)
    for n, name in enumerate(events):
        r = app.invoke("plugin:event|listen",
                       {"event": name, "target": {"kind": "Any"}, "handler": 500000000 + n})
        assert r["ok"], r


def recorded(app, name: str | None = None) -> list:
    got = app.execute("return window.__KUV_IPC__.__kuvRec.map(m => [m.event, m.payload])")
    return [p for e, p in got if name is None or e == name]


def second_launch(program_env, args: list[str], timeout: float = 60) -> subprocess.CompletedProcess:
    """Runs the program as a plain process in the same session as `program_env` and waits."""
    return subprocess.run([program_binary(), *args], env=program_env.env, capture_output=True,
                          text=True, timeout=timeout)


def session_pids(program_env) -> list[int]:
    """Processes of the program running with this environment's runtime directory."""
    mine = f"XDG_RUNTIME_DIR={program_env.env['XDG_RUNTIME_DIR']}".encode()
    binary = os.path.realpath(program_binary())
    out = []
    for d in Path("/proc").iterdir():
        if not d.name.isdigit():
            continue
        try:
            if os.path.realpath(d / "exe") != binary:
                continue
            if mine in (d / "environ").read_bytes().split(b"\0"):
                state = (d / "stat").read_text().rsplit(")", 1)[1].split()[0]
                if state != "Z":
                    out.append(int(d.name))
        except OSError:
            continue
    return out


def stop_pids(pids: list[int]) -> None:
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass


def invoke_and_go(app, cmd: str, args: dict | None = None) -> None:
    """Posts a command that ends the program, without waiting for an answer that may not come."""
    try:
        app.execute("window.__KUV_IPC__.post({id: 2e9, cmd: arguments[0], args: arguments[1]});"
                    "return true", cmd, args or {})
    except WebDriverError:
        pass  # the program may be gone before the script's answer


def endpoint_paths(program_env) -> list[Path]:
    """The hand-over sockets in this environment's runtime directory (one per session)."""
    return sorted(Path(program_env.env["XDG_RUNTIME_DIR"]).glob("vaz.uvuvov.ozeriza-siw*.sock"))


def connect_endpoint(path: Path):
    """A connected socket to `path`, however deep (through the directory's /proc/self/fd link)."""
    import socket
    d = os.open(path.parent, os.O_PATH | os.O_DIRECTORY)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(f"/proc/self/fd/{d}/{path.name}")
        return s
    except OSError:
        s.close()
        raise
    finally:
        os.close(d)


def endpoint_answers(program_env) -> bool:
    """True once an instance of this environment listens on its hand-over socket."""
    for path in endpoint_paths(program_env):
        try:
            connect_endpoint(path).close()
            return True
        except OSError:
            pass
    return False
