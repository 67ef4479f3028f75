"""The studio viewer in the real program on both sides: one program streams the test game through
the join page; another, the organiser's, creates the session on /game-capture and watches the
player's tile through the native viewer (its web view has no WebRTC), sees the pause, and removes
the player, whose page then shows the end."""

from __future__ import annotations

import re
from pathlib import Path

import pytest

import peers
from kuv import artifacts_dir, wait_for
from test_capture_road import BAR_LEVELS, choose_game, click_button, js_click, need_env, text

GUILD = "200000000000000001"  # the double's server with game capture open
PLAYER = "player:100000000000000001"  # the double's user

# The eight bar levels across the middle row of the tile's canvas, or why there are none.
SAMPLE_BARS_JS = """
const c = document.querySelector(`[data-testid=feed-tile][data-identity="${arguments[0]}"] canvas`);
if (!c) return 'no canvas';
if (c.width < 64 || c.height < 64) return `canvas ${c.width}x${c.height}`;
const g = c.getContext('2d', {willReadFrequently: true});
const y = Math.floor(c.height / 2);
return Array.from({length: 8}, (_, bar) => {
  const [r, gr, b] = g.getImageData(Math.floor((bar + 0.5) * c.width / 8), y, 1, 1).data;
  return Math.round((r + gr + b) / 3);
});
"""


@pytest.fixture
def service(tmp_path: Path):
    for name in ("LIVEKIT_URL", "LIVEKIT_API_KEY", "LIVEKIT_API_SECRET"):
        need_env(name)
    with peers.dev_service(tmp_path) as svc:
        yield svc


@pytest.fixture
def game(tmp_path: Path):
    exe = tmp_path / "steamapps" / "common" / "KuvTestGame" / "kuvtestgame"
    with peers.run_test_game(exe, "1280x720", "KUV Test Game", 30) as g:
        yield g


def sign_in(app, url: str, route: str) -> None:
    app.execute("localStorage.clear();"
                "localStorage.setItem('kuv_desktop_api_url', arguments[0]);"
                "localStorage.setItem('kuv_desktop_session_token', 'dev-token');"
                "localStorage.setItem('kuv_desktop_selected_guild', arguments[1]);"
                "location.hash = arguments[2]; location.reload()", url, GUILD, route)


def screenshot(app, name: str) -> None:
    app.session.execute_async("const done = arguments[arguments.length - 1];"
                              "requestAnimationFrame(() => requestAnimationFrame(() => done(true)))")
    (artifacts_dir() / f"{name}.png").write_bytes(app.session.screenshot_png())


def tile_text(app, css: str) -> str:
    return text(app, f'[data-testid=feed-tile][data-identity="{PLAYER}"] {css}')


def bars_shown(app):
    got = app.execute(SAMPLE_BARS_JS, PLAYER)
    ok = isinstance(got, list) and all(abs(g - w) <= 24 for g, w in zip(got, BAR_LEVELS))
    return got if ok else None


def toggle_focus(app, focused: bool) -> None:
    """One click on the player's tile (a retried click would toggle it back), then its state."""
    tile = f'[data-testid=feed-tile][data-identity="{PLAYER}"]'
    try:
        app.execute("document.querySelector(arguments[0]).click()", tile)
    except Exception:  # a slow re-render can outlast the script's answer; the state tells
        pass
    wait_for(lambda: app.execute("return document.querySelector(arguments[0])"
                                 ".getAttribute('aria-pressed')", tile) == str(focused).lower(),
             what=f"the tile {'focused' if focused else 'unfocused'}")


def test_the_organiser_watches_a_player_through_the_native_viewer(launch, service, game):
    organiser = launch()
    assert organiser.execute("return typeof RTCPeerConnection") == "undefined"
    sign_in(organiser, service.url, "#/game-capture")
    wait_for(lambda: organiser.execute("return !!document.querySelector('input[maxlength=\"80\"]')"),
             timeout=30, what="the sessions panel")
    organiser.execute("const i = document.querySelector('input[maxlength=\"80\"]');"
                      "const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype,"
                      " 'value').set; set.call(i, '  Viewer Cup  ');"
                      "i.dispatchEvent(new Event('input', {bubbles: true}))")
    click_button(organiser, "New session")
    studio = wait_for(lambda: [s for s in service.control("GET", "/_control/capture-studio")
                               ["sessions"] if s["name"] == "Viewer Cup"],
                      what="the created session")[0]
    wait_for(lambda: "Nobody has joined yet." in text(organiser, "[data-testid=players-panel]"),
             timeout=30, what="the session's view")

    player = launch()
    sign_in(player, service.url, f"#/capture?code={studio['inviteCode']}")
    line = "kuvtestgame · game library · 1280×720"
    wait_for(lambda: line in text(player, "[data-testid=game-list]"), timeout=30,
             what="the test game listed")
    choose_game(player, line)
    js_click(player, "input[type=checkbox]")
    js_click(player, "[data-testid=start-capture]")
    outcome = wait_for(lambda: text(player, "[data-testid=capture-state]") or
                       text(player, "[data-testid=capture-error]"), timeout=60, what="the start")
    assert outcome == "You're live for the organizers", f"the start failed: {outcome}"

    # The organiser's tile draws the game through the native viewer.
    wait_for(lambda: tile_text(organiser, "[data-testid=feed-name]"), timeout=60,
             what="the player's tile")
    bars = wait_for(lambda: bars_shown(organiser), timeout=60, interval=0.25,
                    what="the game's bars in the tile")
    frames_js = ("return Number(document.querySelector(`[data-identity=\"${arguments[0]}\"] canvas`)"
                 ".framesDrawn || 0)")
    first = organiser.execute(frames_js, PLAYER)
    wait_for(lambda: organiser.execute(frames_js, PLAYER) >= first + 10, timeout=30,
             what="the tile's picture to keep changing")
    # The publication's dimensions, as the player's program announced them.
    assert re.fullmatch(r"\d+×\d+", tile_text(organiser, "[data-testid=feed-size]"))
    screenshot(organiser, "capture-viewer-grid")
    toggle_focus(organiser, True)
    wait_for(lambda: bars_shown(organiser), timeout=30, interval=0.25,
             what="the bars in the focused tile")
    screenshot(organiser, "capture-viewer-grid-focused")
    toggle_focus(organiser, False)

    click_button(player, "Pause")
    wait_for(lambda: tile_text(organiser, "[data-testid=feed-state]") == "Paused by player",
             timeout=30, what="the pause in the organiser's tile")
    # The canvas goes with the tile's video (its clean-up runs just after the new text shows).
    wait_for(lambda: not organiser.execute(
        "return !!document.querySelector(`[data-identity=\"${arguments[0]}\"] canvas`)", PLAYER),
        what="the tile's canvas gone while paused")

    wait_for(lambda: organiser.execute(
        "const b = document.querySelector('[data-testid=player-row] button[aria-label=\"Remove player\"]');"
        "if (!b) return false; b.click(); return true"), what="the remove button")
    wait_for(lambda: text(player, "[data-testid=capture-ended]") == "Your capture has stopped.",
             timeout=60, what="the end on the player's page")
    wait_for(lambda: organiser.execute("return !!document.querySelector('[data-testid=grid-empty]')"),
             timeout=60, what="the organiser's grid without the player")
    print(f"bars in the tile: {bars}")
