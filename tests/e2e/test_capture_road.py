"""The main road as a player walks it: an invitation arrives as a second launch, the capture page
lists the test game, the player agrees and starts, a watcher in the LiveKit room sees the game's
picture, and pause, resume and stop work from the page."""

from __future__ import annotations

import asyncio
import json
import os
import threading
import time
from pathlib import Path

import pytest

from instance_helpers import second_launch
import peers
from kuv import artifacts_dir, wait_for

ROOM = "capture-ABC"
PLAYER = "player:100000000000000001"  # the service double's user
BAR_LEVELS = [0, 36, 73, 109, 146, 182, 219, 255]


def need_env(name: str) -> str:
    value = os.environ.get(name)
    if not value:
        raise AssertionError(f"{name} is not set: start the peers (scripts/lib/peers.sh)")
    return value


@pytest.fixture
def service(tmp_path: Path):
    """tools/dev-service with the LiveKit peer's settings; yields (url, control)."""
    for name in ("LIVEKIT_URL", "LIVEKIT_API_KEY", "LIVEKIT_API_SECRET"):
        need_env(name)
    with peers.dev_service(tmp_path) as svc:
        yield svc.url, svc.control


@pytest.fixture
def game(tmp_path: Path):
    """The test game window, run from a store library folder."""
    exe = tmp_path / "steamapps" / "common" / "KuvTestGame" / "kuvtestgame"
    with peers.run_test_game(exe, "1280x720", "KUV Test Game", 30) as g:
        yield {"hwnd": g["hwnd"], "path": str(exe)}


def is_game_pattern(frame) -> bool:
    """The eight gray bars of the test game across a row below the counter cells."""
    from livekit import rtc

    rgba = frame.convert(rtc.VideoBufferType.RGBA)
    w, h, data = rgba.width, rgba.height, bytes(rgba.data)
    if w < 64 or h < 64:
        return False
    y = h // 2
    levels = []
    for bar in range(8):
        x = int((bar + 0.5) * w / 8)
        i = (y * w + x) * 4
        levels.append(sum(data[i:i + 3]) / 3)
    return all(abs(got - want) <= 24 for got, want in zip(levels, BAR_LEVELS))


class Watcher:
    """livekit_subscriber.watch on a thread of its own, until the player leaves."""

    def __init__(self):
        from livekit_subscriber import watch

        self.events: list[dict] = []
        self.first_frame_at: float | None = None
        self.first_pattern_at: float | None = None
        self.pattern_frames = 0
        self.report: dict | None = None
        self._checked = 0

        def on_frame(ev) -> None:
            now = time.monotonic()
            if self.first_frame_at is None:
                self.first_frame_at = now
            # Converting every frame would slow the watcher down; a sample is enough.
            self._checked += 1
            if self.first_pattern_at is None or self._checked % 15 == 0:
                if is_game_pattern(ev.frame):
                    self.pattern_frames += 1
                    if self.first_pattern_at is None:
                        self.first_pattern_at = now

        def run() -> None:
            self.report = asyncio.run(watch(ROOM, publisher=PLAYER, until_leave=True,
                                            timeout=180, sink=self.events.append,
                                            on_frame=on_frame))

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()

    def seen(self, event: str) -> list[dict]:
        return [e for e in list(self.events) if e["event"] == event]


def screenshot(app, name: str) -> None:
    """The page as the web view draws it (a grab of the X screen can lag behind the page)."""
    app.session.execute_async("const done = arguments[arguments.length - 1];"
                              "requestAnimationFrame(() => requestAnimationFrame(() => done(true)))")
    (artifacts_dir() / f"{name}.png").write_bytes(app.session.screenshot_png())


def text(app, css: str) -> str:
    return app.execute("const e = document.querySelector(arguments[0]);"
                       "return e ? e.textContent : ''", css)


def js_click(app, css: str) -> None:
    wait_for(lambda: app.execute("const e = document.querySelector(arguments[0]);"
                                 "if (!e || e.disabled) return false; e.click(); return true", css),
             what=f"{css} to be clickable")


def click_button(app, label: str) -> None:
    wait_for(lambda: app.execute(
        "const b = [...document.querySelectorAll('button')]"
        ".find(b => b.textContent.trim() === arguments[0] && !b.disabled);"
        "if (!b) return false; b.click(); return true", label), what=f"the {label} button")


def choose_game(app, line: str) -> None:
    """Chooses the test game's own radio (other library windows may be listed too)."""
    wait_for(lambda: app.execute(
        "const l = [...document.querySelectorAll('[data-testid=game-list] label')]"
        ".find(l => l.textContent.includes(arguments[0]));"
        "if (!l) return false; l.querySelector('input').click(); return true", line),
        what="the test game selected")


def test_a_player_streams_a_game_from_an_invitation(launch, service, game):
    url, control = service
    control("PUT", "/_control/state", {"captureSessions": {"ABC": {
        "name": "Capture Cup", "guildName": "KUV Test Server", "guildIconUrl": None,
        "consentVersion": "2025-1", "room": ROOM}}})

    app = launch()
    app.execute("localStorage.clear();"
                "localStorage.setItem('kuv_desktop_api_url', arguments[0]);"
                "localStorage.setItem('kuv_desktop_session_token', 'dev-token');"
                "location.reload()", url)
    wait_for(lambda: text(app, "[data-testid=welcome]"), what="the signed-in studio")

    invite = second_launch(app.env, ["vedozi://capture?code=abc&team=Red"])
    assert invite.returncode == 0, invite.stderr
    wait_for(lambda: text(app, "[data-testid=capture-title]") == "Capture Cup",
             what="the capture page with the session")
    assert app.execute("return location.hash") == "#/capture?code=abc&team=Red"
    assert app.execute("return document.querySelector('input[placeholder]').value") == "Red"

    line = "kuvtestgame · game library · 1280×720"
    wait_for(lambda: line in text(app, "[data-testid=game-list]"), what="the test game listed")
    choose_game(app, line)
    js_click(app, "input[type=checkbox]")
    screenshot(app, "capture-road-inactive")

    app.tap()  # record capture-status events from here on
    watcher = Watcher()
    wait_for(lambda: watcher.seen("connected"), timeout=60, what="the watcher in the room")

    pressed = time.monotonic()
    js_click(app, "[data-testid=start-capture]")
    outcome = wait_for(lambda: text(app, "[data-testid=capture-state]") or
                       text(app, "[data-testid=capture-error]"), timeout=60, what="the start")
    assert outcome == "You're live for the organizers", f"the start failed: {outcome}"
    joins = control("GET", "/_control/joins")
    assert [(j["code"], j["body"]) for j in joins] == [
        ("ABC", {"consentVersion": "2025-1", "source": "app", "team": "Red"})]

    wait_for(lambda: watcher.first_pattern_at, timeout=60, what="the game's picture at the watcher")
    tracks = [t for t in watcher.seen("track") if t["name"] == "game"]
    assert tracks and tracks[0]["source"] == "SOURCE_SCREENSHARE", watcher.seen("track")

    # The page shows the size and frame rate of the latest status.
    def shown_matches_status():
        statuses = [e["payload"] for e in app.events("capture-status")]
        live = [s for s in statuses if s["state"] == "live" and s["width"] > 0]
        if not live:
            return False
        s = live[-1]
        return text(app, "[data-testid=capture-size]") == \
            f"{s['width']}×{s['height']} · {s['fps']} fps" and s
    status = wait_for(shown_matches_status, timeout=30, what="size and fps from capture-status")
    assert status["fps"] > 0
    screenshot(app, "capture-road-active")

    # One counting window at the watcher while live: frames of the game arrived (their rate is
    # recorded below, for the reader; the benchmarks measure it).
    rate = wait_for(lambda: watcher.seen("fps"), timeout=60, what="a frame window at the watcher")[0]
    assert rate["frames"] > 0 and watcher.pattern_frames >= 2, (rate, watcher.pattern_frames)

    click_button(app, "Pause")
    wait_for(lambda: text(app, "[data-testid=capture-state]") == "Paused by player",
             timeout=30, what="the paused state")
    click_button(app, "Resume")
    wait_for(lambda: text(app, "[data-testid=capture-state]") == "You're live for the organizers",
             timeout=30, what="live again")

    click_button(app, "Stop")
    wait_for(lambda: watcher.seen("left"), timeout=60, what="the player to leave the room")
    wait_for(lambda: text(app, "[data-testid=capture-ended]") == "Your capture has stopped.",
             timeout=30, what="the ended text")
    assert "Games found on this PC" in text(app, "[data-testid=capture-inactive]")
    watcher.thread.join(30)
    (artifacts_dir() / "capture-road-watcher.json").write_text(json.dumps(watcher.events, indent=1))

    report = watcher.report or {}
    assert report.get("left", {}).get("reason") == "CLIENT_INITIATED", report.get("left")
    # The organisers see the state too, as the participant attribute "state".
    states = [c["changed"]["state"] for c in report.get("attribute_changes", [])
              if "state" in c["changed"]]
    joined = [e["attributes"].get("state") for e in watcher.seen("participant")]
    assert [s for s in joined + states if s][-3:] == ["live", "paused", "live"], (joined, states)
    first_pattern_ms = (watcher.first_pattern_at - pressed) * 1000
    first_frame_ms = (watcher.first_frame_at - pressed) * 1000
    figures = {"start_to_first_frame_ms": round(first_frame_ms, 1),
               "start_to_first_game_frame_ms": round(first_pattern_ms, 1),
               "status": status, "pattern_frames_sampled": watcher.pattern_frames,
               "watcher_fps": report.get("fps"),
               "state_attribute_changes": report.get("attribute_changes")}
    (artifacts_dir() / "capture-road.json").write_text(json.dumps(figures, indent=2))
    print(f"start to first frame {first_frame_ms:.0f} ms, to first game frame "
          f"{first_pattern_ms:.0f} ms")
