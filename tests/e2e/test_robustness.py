"""Malformed bridge messages are dropped or rejected, and a page whose web process dies comes
back: no crash and no effect."""

from __future__ import annotations

import json
import os
import signal
import subprocess
import urllib.request

from kuv import net_wm_state, program_binary, screenshot, wait_for, wm_state_iconic

GARBAGE_JS = r"""
const done = arguments[arguments.length - 1];
const h = window.webkit.messageHandlers.kuv_ipc;
const minimize = {id: 1, cmd: "plugin:window|minimize", args: {}};
const raw = [
  "not json", "", "{", "[]", "null", "42", '"text"', "\u0000\u0001",
  JSON.stringify(minimize),                                    // no key
  JSON.stringify({...minimize, key: "wrong"}),                 // wrong key
  "[".repeat(200000) + "]".repeat(200000),                     // deep nesting
  JSON.stringify({key: "x", id: 1, cmd: "x", args: "a".repeat(20 * 1024 * 1024)}),  // huge
];
for (const m of raw) h.postMessage(m);
for (const v of [undefined, null, 7, true, {a: 1}, [1, 2], minimize]) h.postMessage(v);
// Through the transport itself: well keyed, but of the wrong shape.
const t = window.__KUV_IPC__;
const shaped = [
  {id: "1", cmd: "plugin:window|minimize", args: {}},
  {id: -5, cmd: "plugin:window|minimize", args: {}},
  {id: 1.5, cmd: "plugin:window|minimize", args: {}},
  {id: 2 ** 60, cmd: "plugin:window|minimize", args: {}},
  {cmd: "plugin:window|minimize", args: {}},
  {id: 900000001, cmd: 12, args: {}},
  {id: 900000002, cmd: "", args: {}},
  {id: 900000003, cmd: "plugin:window|minimize", args: "x".repeat(9 * 1024 * 1024)},
];
const answers = [];
const inner = t.receive;
Object.defineProperty(t, "receive", {configurable: true, get() {
  return (m) => { if (m && m.id >= 900000000 && m.id < 1000000000) answers.push(m); else if (inner) inner(m); };
}});
for (const m of shaped) { try { t.post(m); } catch (e) {} }
setTimeout(() => done(answers), 1000);
"""


def test_malformed_messages_are_dropped_or_rejected(app):
    win = app.window_id()
    answers = app.session.execute_async(GARBAGE_JS, timeout=60)
    # Only the keyed messages with a usable id get an answer, and each one is a rejection.
    assert sorted(a["id"] for a in answers) == [900000001, 900000002]
    assert all(a["ok"] is False and "invalid IPC message" in a["value"] for a in answers)
    # Still alive and answering, and nothing was minimized.
    assert app.alive()
    assert app.answer("plugin:app|version") == {"ok": True, "value": "1.26.0"}
    assert not wm_state_iconic(win)
    assert "_NET_WM_STATE_HIDDEN" not in net_wm_state(win)


def test_bad_arguments_to_event_and_window_commands_are_rejected(app):
    for cmd, args in [("plugin:event|listen", {"event": 5, "handler": 1}),
                      ("plugin:event|listen", {"event": "x", "handler": -1}),
                      ("plugin:event|listen", []),
                      ("plugin:event|unlisten", {"event": "x"}),
                      ("plugin:event|emit", "x")]:
        r = app.answer(cmd, args)
        assert r["ok"] is False and cmd in r["value"], (cmd, args, r)
    assert app.answer("plugin:window|is_maximized", "not an object")["ok"] is True


def test_start_without_a_display_always_ends_before_any_window(program_env):
    env = dict(program_env.env)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    # An early failure once left a helper thread unjoinable in a few runs of a hundred.
    for run in range(200):
        done = subprocess.run([program_binary()], env=env, capture_output=True, timeout=60)
        assert done.returncode != 0, run
        assert b"kuv-desktop:" in done.stderr and b"display" in done.stderr, (run, done.stderr)


def _web_processes(pid: int) -> list[int]:
    """The WebKitWebProcess descendants of `pid` (the sandbox may sit between them)."""
    children: dict[int, list[int]] = {}
    names: dict[int, str] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                head, tail = f.read().rsplit(")", 1)
        except OSError:
            continue
        fields = tail.split()
        if fields[0] == "Z":
            continue
        names[int(entry)] = head.split("(", 1)[1]
        children.setdefault(int(fields[1]), []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            todo.append(child)
            if names[child].startswith("WebKitWebProces"):
                found.append(child)
    return found


def _user_lookups(service: str) -> list[dict]:
    with urllib.request.urlopen(f"{service}/_control/requests", timeout=30) as res:
        return [r for r in json.load(res) if r["path"] == "/auth/me"]


def _kill_web_process(app) -> int:
    (web,) = wait_for(lambda: _web_processes(app.pid), what="the page's web process")
    os.kill(web, signal.SIGKILL)
    wait_for(lambda: web not in _web_processes(app.pid), what="the web process to end")
    return web


def _sign_in(app, service: str) -> None:
    """Signed in against the service double, the page asks it who the user is whenever it
    starts: WebDriver cannot follow the page past a crash (it ends its session), the service
    can."""
    app.execute("localStorage.setItem('kuv_desktop_api_url', arguments[0]);"
                "localStorage.setItem('kuv_desktop_session_token', 'dev-token');"
                "location.reload()", service)
    wait_for(lambda: app.execute("const e = document.querySelector('[data-testid=user-name]');"
                                 "return e ? e.textContent : ''") == "Dev Streamer",
             what="the signed-in page")


def test_page_comes_back_after_its_web_process_is_killed(app, service):
    _sign_in(app, service)
    asked = len(_user_lookups(service))
    killed = _kill_web_process(app)

    (web,) = wait_for(lambda: _web_processes(app.pid), what="a new web process")
    assert web != killed
    wait_for(lambda: len(_user_lookups(service)) > asked, what="the page to start again")
    assert app.alive()
    screenshot("page-after-web-process-crash")


def test_a_web_process_that_keeps_dying_is_not_reloaded_forever(app, service):
    _sign_in(app, service)

    def gave_up() -> bool:
        return "not reloading it" in app.log_path.read_text(errors="replace")

    for _ in range(10):
        asked = len(_user_lookups(service))
        _kill_web_process(app)
        # Killed only once the page is up again: a process killed while it starts takes
        # WebKit's launcher down with it.
        wait_for(lambda: gave_up() or len(_user_lookups(service)) > asked,
                 what="the page to load again, or the program to give up")
        if gave_up():
            break
    assert gave_up()
    assert app.alive()
    assert _web_processes(app.pid) == []
