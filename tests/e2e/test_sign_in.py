"""Signing in through the system browser and a second launch with the vedozi link, against the
service double; then the title bar's buttons on the real window."""

from __future__ import annotations

import http.client
import json
import re
import subprocess
import time
import urllib.parse
import urllib.request
from pathlib import Path

import pytest

import peers
from kuv import ProgramEnv, artifacts_dir, net_wm_state, wait_for, wm_state_iconic

MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}


@pytest.fixture
def dev_service(tmp_path: Path):
    with peers.dev_service(tmp_path) as svc:
        yield svc.url


def browser_follows(url: str) -> str:
    """What the system browser does with the sign-in address: the service answers a redirect."""
    u = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(u.hostname, u.port, timeout=30)
    conn.request("GET", f"{u.path}?{u.query}")
    res = conn.getresponse()
    assert res.status == 302, res.status
    return res.getheader("Location")


def element_text(app, css: str) -> str:
    return app.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : ''",
                       css)


def window_position(win: str) -> str:
    out = subprocess.run(["xdotool", "getwindowgeometry", win], capture_output=True, text=True)
    m = re.search(r"Position: (\S+)", out.stdout)
    return m.group(1) if m else ""


def stable_position(win: str) -> str | None:
    first = window_position(win)
    time.sleep(0.2)
    return first if first and window_position(win) == first else None


def click(app, css: str) -> None:
    app.session.click(wait_for(lambda: app.session.find(css), what=css))


def x_click(app, win: str, css: str) -> None:
    """A real pointer click through the X server on the element's centre (the web view fills
    the frameless window). WebDriver's own click waits for a paint that a minimised or closing
    window never makes."""
    box = wait_for(lambda: app.execute(
        "const e = document.querySelector(arguments[0]); if (!e) return null;"
        "const r = e.getBoundingClientRect();"
        "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]", css),
        what=css)
    subprocess.run(["xdotool", "mousemove", "--window", win, str(box[0]), str(box[1]),
                    "click", "1"], check=True, timeout=30)


def test_sign_in_by_second_launch_then_title_bar(launch, spawn_plain, dev_service, tmp_path):
    env = ProgramEnv(tmp_path / "program")
    app = launch(program_env=env)
    app.execute("localStorage.clear(); localStorage.setItem('kuv_desktop_api_url', arguments[0]);"
                "location.reload()", dev_service)
    wait_for(lambda: app.execute("return !!document.querySelector('[data-testid=sign-in]')"),
             what="the sign-in screen")

    click(app, "[data-testid=sign-in]")
    opened = wait_for(lambda: [u for u in env.opened() if "/auth/discord" in u],
                      what="the sign-in to open in the browser")
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(opened[0]).query)
    assert query["client"] == ["desktop"]
    link = browser_follows(opened[0])
    assert link.startswith("vedozi://auth-callback?token=")
    assert urllib.parse.parse_qs(link.split("?", 1)[1])["state"] == query["state"]

    # Any web page can open a vedozi link: one with a real token of the service (another account)
    # but a state this program did not make must not sign it in; the real link after it still does.
    forged = spawn_plain(["vedozi://auth-callback?token=dev-token&state=guessed"], program_env=env)
    assert forged.wait(30) == 0
    second = spawn_plain([link], program_env=env)
    assert second.wait(30) == 0

    wait_for(lambda: element_text(app, "[data-testid=user-name]") == "Dev Streamer",
             what="the user to load")
    wait_for(lambda: "KUV Test Server" in element_text(app, "[data-testid=guild-list]"),
             what="the servers to load")
    token = urllib.parse.parse_qs(link.split("?", 1)[1])["token"][0]
    assert app.execute("return localStorage.getItem('kuv_desktop_session_token')") == token
    with urllib.request.urlopen(f"{dev_service}/_control/requests", timeout=30) as res:
        sent = json.load(res)
    assert not [r for r in sent if r["authorization"] == "Bearer dev-token"], "the forged link signed in"

    # Speed figure: a signed-in start, from navigation to the studio's first paint.
    app.execute("location.reload()")
    shown = wait_for(lambda: app.execute(
        "const m = performance.getEntriesByName('kuv:studio')[0];"
        "const p = performance.getEntriesByType('paint').map(e => [e.name, e.startTime]);"
        "return m ? {studio: m.startTime, paint: p} : null"), what="the studio after a reload")
    (artifacts_dir() / "first-paint.json").write_text(json.dumps(shown))
    print(f"signed-in studio shown after {shown['studio']:.0f} ms; paint entries {shown['paint']}")

    win = app.window_id()
    wait_for(lambda: MAXIMIZED <= net_wm_state(win), what="the window to start maximized")
    x_click(app, win, "button[aria-label=Restore]")
    wait_for(lambda: not MAXIMIZED & net_wm_state(win), what="the window to be restored")
    wait_for(lambda: app.execute("return !!document.querySelector('button[aria-label=Maximise]')"),
             what="the bar to follow the restored state")
    # Dragging the bar moves the window (once the restored window has settled where it is).
    before = wait_for(lambda: stable_position(win), what="the restored window to settle")
    app.execute("window.__pressed = false; document.addEventListener('mousedown',"
                " () => { window.__pressed = true; }, {capture: true, once: true})")
    subprocess.run(["xdotool", "mousemove", "--window", win, "400", "18", "mousedown", "1"],
                   check=True, timeout=30)
    # Pull only once the page has the press: a loaded web process can see it late.
    wait_for(lambda: app.execute("return window.__pressed"), what="the page to see the press")
    for _ in range(20):  # a hand's steady pull, not a jump
        subprocess.run(["xdotool", "mousemove_relative", "--", "6", "4"], check=True, timeout=30)
        time.sleep(0.03)
    subprocess.run(["xdotool", "mouseup", "1"], check=True, timeout=30)
    wait_for(lambda: window_position(win) != before, what="the window to move")

    x_click(app, win, "button[aria-label=Maximise]")
    wait_for(lambda: MAXIMIZED <= net_wm_state(win), what="the window to be maximized again")
    wait_for(lambda: app.execute("return !!document.querySelector('button[aria-label=Restore]')"),
             what="the bar to follow the maximized state")

    # A double click on the bar toggles the maximized state.
    subprocess.run(["xdotool", "mousemove", "--window", win, "400", "18", "click", "--repeat", "2",
                    "--delay", "80", "1"], check=True, timeout=30)
    wait_for(lambda: not MAXIMIZED & net_wm_state(win), what="a double click to restore")
    wait_for(lambda: app.execute("return !!document.querySelector('button[aria-label=Maximise]')"),
             what="the bar to follow the restored state")

    x_click(app, win, "button[aria-label=Minimise]")
    wait_for(lambda: wm_state_iconic(win) or "_NET_WM_STATE_HIDDEN" in net_wm_state(win),
             what="the window to be minimized")
    subprocess.run(["xdotool", "windowactivate", win], check=False)
    wait_for(lambda: not wm_state_iconic(win), what="the window to come back")

    x_click(app, win, "button[aria-label=Close]")
    wait_for(lambda: not app.alive(), what="the program to end")
