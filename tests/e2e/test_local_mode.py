"""scripts/run --local --player as the README gives it: the organiser signs in through the
double's browser page and its vedozi link, the player joins the demo session with the test game,
the organiser's studio grid draws the game's bars, and closing both windows ends everything the
script started. The programs run without WebDriver, so their pages are read and pressed through
the accessibility bus and the grid is read from the screen."""

from __future__ import annotations

import os
import select
import subprocess
from pathlib import Path

import numpy as np
import pytest

from kuv import ROOT, program_binary, program_window, screenshot, wait_for
from peers import game_binary
from test_capture_road import BAR_LEVELS, need_env

ATSPI = ROOT / "tests" / "package" / "atspi.py"
GAME_LINE = "kuvtestgame · game library · 1280×720"


@pytest.fixture
def browser(tmp_path: Path) -> tuple[Path, Path]:
    """The desktop's browser for http(s): like a real one with the double's sign-in page, it
    follows the page to its vedozi link and hands that to the system (the program's handler).
    Found through XDG_DATA_DIRS, since each profile of the local mode has a HOME of its own."""
    share = tmp_path / "share"
    apps = share / "applications"
    apps.mkdir(parents=True)
    log = tmp_path / "browser.log"
    script = tmp_path / "browser"
    script.write_text("#!/bin/sh\n"
                      f'printf "%s\\n" "$1" >> "{log}"\n'
                      "link=$(curl -s -o /dev/null -w '%header{location}' \"$1\")\n"
                      f'printf "%s\\n" "$link" >> "{log}"\n'
                      'exec gio open "$link"\n')
    script.chmod(0o755)
    mimes = ["x-scheme-handler/http", "x-scheme-handler/https"]
    (apps / "kuv-test-browser.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Browser\n"
        f"Exec={script} %u\nMimeType={';'.join(mimes)};\nNoDisplay=true\n")
    (apps / "mimeapps.list").write_text(
        "[Default Applications]\n" + "".join(f"{m}=kuv-test-browser.desktop\n" for m in mimes))
    return share, log


def atspi(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run(["/usr/bin/python3", str(ATSPI), *args], capture_output=True,
                          text=True, timeout=60)


def names(pid: int) -> str:
    return "\n".join(atspi(str(pid), "names").stdout.splitlines())


def act(pid: int, role: str, text: str) -> bool:
    return atspi(str(pid), "act", role, text).returncode == 0


def press(pid: int, button: str) -> bool:
    return atspi(str(pid), "press", button).returncode == 0


def session_members(sid: int) -> set[int]:
    """Live processes of the session `sid` (zombies are already gone from the work)."""
    found = set()
    for p in Path("/proc").iterdir():
        if not p.name.isdigit():
            continue
        try:
            fields = (p / "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != "Z" and int(fields[3]) == sid:
            found.add(int(p.name))
    return found


def window_of(pid: int) -> str:
    return program_window(pid) or ""


def bars_on_screen(window: str):
    """The eight bar levels of the game, in order and about equally wide, somewhere in a row of
    `window` as it shows on the screen; or None."""
    subprocess.run(["wmctrl", "-i", "-a", window], timeout=30, check=False)
    subprocess.run(["xdotool", "windowraise", window], timeout=30, check=False)
    stacking = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"],
                              capture_output=True, text=True).stdout.replace(",", " ").split()
    if not stacking or int(stacking[-1], 16) != int(window):
        return None  # another window still covers it
    raw = subprocess.run(["import", "-window", window, "-depth", "8", "rgb:-"],
                         capture_output=True, timeout=60, check=True).stdout
    geo = subprocess.run(["xdotool", "getwindowgeometry", window], capture_output=True,
                         text=True).stdout
    w, h = (int(v) for v in geo.split("Geometry:")[1].split()[0].split("x"))
    if len(raw) != w * h * 3:
        return None
    gray = np.frombuffer(raw, np.uint8).reshape(h, w, 3).astype(int).mean(axis=2)
    for y in range(0, h, 4):
        row = gray[y]
        edges = np.flatnonzero(np.abs(np.diff(row)) > 6) + 1
        starts = np.concatenate(([0], edges))
        ends = np.concatenate((edges, [w]))
        runs = [(s, e - s, row[s:e].mean()) for s, e in zip(starts, ends) if e - s >= 6]
        for i in range(len(runs) - 7):
            group = runs[i:i + 8]
            widths = [r[1] for r in group]
            adjacent = all(b[0] - (a[0] + a[1]) <= 4 for a, b in zip(group, group[1:]))
            if (adjacent and max(widths) <= 1.3 * min(widths) and
                    all(abs(r[2] - want) <= 24 for r, want in zip(group, BAR_LEVELS))):
                return [round(r[2]) for r in group]
    return None


def test_the_local_mode_shows_the_whole_road_and_leaves_nothing_running(browser, tmp_path):
    share, opened = browser
    for name in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
        need_env(name)
    env = dict(os.environ, KUV_DESKTOP=program_binary(), KUV_TEST_GAME=str(game_binary()),
               XDG_DATA_DIRS=f"{share}:/usr/local/share:/usr/share")
    log = open(tmp_path / "run.log", "w")
    run = subprocess.Popen([str(ROOT / "scripts" / "run"), "--local", "--player"], env=env,
                           stdout=subprocess.PIPE, stderr=log, text=True, start_new_session=True)
    try:
        started: dict[str, int] = {}
        lines = []

        def read_pids():
            while select.select([run.stdout], [], [], 0.5)[0]:
                line = run.stdout.readline()
                if not line:
                    break
                lines.append(line)
                parts = line.split()
                if len(parts) == 3 and parts[0] == "local:" and parts[2].isdigit():
                    started[parts[1]] = int(parts[2])
            assert run.poll() is None, f"scripts/run ended: {lines}"
            return "player" in started
        wait_for(read_pids, timeout=180, what="scripts/run to start both programs")
        organiser, player = started["organiser"], started["player"]

        # The organiser signs in as a newcomer does: the button, the browser, the link back.
        wait_for(lambda: press(organiser, "Sign in with Discord"), timeout=120,
                 what="the organiser's sign-in button")
        wait_for(lambda: "vedozi://auth-callback?token=" in opened.read_text(),
                 timeout=60, what="the browser to reach the vedozi link")
        wait_for(lambda: act(organiser, "link", "Game Capture"), timeout=60,
                 what="the organiser's studio")

        # The player's program opened the invitation; it streams the test game.
        wait_for(lambda: act(player, "radio button", GAME_LINE), timeout=120,
                 what="the test game on the player's join page")
        wait_for(lambda: act(player, "check box", "I understand and agree"), timeout=30,
                 what="the consent")
        wait_for(lambda: press(player, "Start game capture"), timeout=30, what="the start")
        # The live card's buttons: its status line is not on the accessibility bus.
        wait_for(lambda: {"Pause", "Stop"} <= set(names(player).splitlines()), timeout=120,
                 what="the player's page to be live")

        # Out of the organiser's way: the player's window minimised, the game's moved off screen
        # (both still captured).
        subprocess.run(["xdotool", "windowminimize", window_of(player)], timeout=30, check=True)
        for game in subprocess.run(["xdotool", "search", "--name", "^KUV Test Game$"],
                                   capture_output=True, text=True).stdout.split():
            subprocess.run(["xdotool", "windowmove", game, "1900", "1060"], timeout=30)
        window = window_of(organiser)
        assert window, "the organiser's window"
        try:
            bars = wait_for(lambda: bars_on_screen(window), timeout=120, interval=1,
                            what="the game's bars in the organiser's grid")
        finally:
            screenshot("local-mode-grid")
        print(f"bars in the organiser's grid: {bars}")

        assert {organiser, player} <= session_members(run.pid)
        for pid in (player, organiser):
            wait_for(lambda: press(pid, "Close"), timeout=30, what="the Close button")
        status = run.wait(60)
        errors = [line for line in (tmp_path / "run.log").read_text(errors="replace").splitlines()
                  if line.startswith(("kuv-desktop", "scripts/run", "local"))]
        assert status == 0, errors[-20:]
        wait_for(lambda: not session_members(run.pid), timeout=30,
                 what="everything scripts/run started to end")
    finally:
        if run.poll() is None:
            run.terminate()
            run.wait(60)
        log.close()
