"""scripts/run --local --player as the README gives it: the two windows side by side with their
roles in their titles, the organiser signs in through the local mode's own browser (the
double's sign-in and its vedozi link, as root too), the studio's invitation link names the
double, the player joins the demo session with the test game, the organiser's studio grid draws
the game's bars, and closing both windows ends everything the script started. The programs run
without WebDriver, so their pages are read and pressed through the accessibility bus and the
grid is read from the screen."""

from __future__ import annotations

import os
import select
import subprocess
from pathlib import Path

import numpy as np

from kuv import ROOT, program_binary, program_window, screenshot, wait_for, x_output
from peers import game_binary
from test_capture_road import BAR_LEVELS, need_env

ATSPI = ROOT / "tests" / "package" / "atspi.py"
GAME_LINE = "kuvtestgame · game library · 1280×720"


class Unmet:
    """A condition not met yet, and which: falsy, and what wait_for names when it gives up."""

    def __init__(self, why: str):
        self.why = why

    def __bool__(self) -> bool:
        return False

    def __repr__(self) -> str:
        return self.why


def atspi(*args: str) -> subprocess.CompletedProcess:
    """atspi.py's answer; a failure other than "no such element" (status 1), such as an
    accessibility bus that does not answer, raises with its message."""
    out = subprocess.run(["/usr/bin/python3", str(ATSPI), *args], capture_output=True,
                         text=True, timeout=60)
    if out.returncode not in (0, 1) or out.stderr.strip():
        raise RuntimeError(f"atspi.py {' '.join(args)}: status {out.returncode}: "
                           f"{out.stderr.strip()[-800:]}")
    return out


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


def window_of(pid: int, role: str) -> str:
    return program_window(pid, rf"^KUV Bot \({role}\)$") or ""


def placed(pid: int, role: str, left: int, width: int):
    """The role's window, once it has its title and its half of the screen."""
    window = window_of(pid, role)
    if not window:
        return Unmet(f"no window titled \"KUV Bot ({role})\"")
    geo = x_output("xdotool", "getwindowgeometry", window)
    x = int(geo.split("Position:")[1].split(",")[0])
    w = int(geo.split("Geometry:")[1].split()[0].split("x")[0])
    if abs(x - left) > 2 or abs(w - width) > 2:
        return Unmet(f"the {role}'s window is at x {x}, {w} wide; wanted x {left}, {width} wide")
    return window


def bars_on_screen(window: str):
    """The eight bar levels of the game, in order and about equally wide, somewhere in a row of
    `window` as it shows on the screen; or which condition is not met."""
    subprocess.run(["wmctrl", "-i", "-a", window], timeout=30, check=False)
    subprocess.run(["xdotool", "windowraise", window], timeout=30, check=False)
    stacking = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"],
                              capture_output=True, text=True).stdout.replace(",", " ").split()
    if not stacking or int(stacking[-1], 16) != int(window):
        return Unmet(f"stacking: the top window is {stacking[-1] if stacking else 'unknown'}, "
                     f"not the organiser's {window}")
    raw = subprocess.run(["import", "-window", window, "-depth", "8", "rgb:-"],
                         capture_output=True, timeout=60, check=True).stdout
    geo = subprocess.run(["xdotool", "getwindowgeometry", window], capture_output=True,
                         text=True).stdout
    w, h = (int(v) for v in geo.split("Geometry:")[1].split()[0].split("x"))
    if len(raw) != w * h * 3:
        return Unmet(f"size: {len(raw)} bytes read from a {w}×{h} window")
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
    return Unmet("bars: no row of the window holds the game's eight bar levels")


def test_the_local_mode_shows_the_whole_road_and_leaves_nothing_running(tmp_path):
    for name in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
        need_env(name)
    env = dict(os.environ, KUV_DESKTOP=program_binary(), KUV_TEST_GAME=str(game_binary()))
    run_log = tmp_path / "run.log"
    log = open(run_log, "w")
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
        service = next(line.split()[3].rstrip(",") for line in lines
                       if line.startswith("local: service double "))

        # Side by side, each on its half of the screen, with its role in its title.
        screen = int(x_output("xdotool", "getdisplaygeometry").split()[0])
        wait_for(lambda: placed(organiser, "organiser", 0, screen // 2), timeout=120,
                 what="the organiser's window on the left half")
        wait_for(lambda: placed(player, "player", screen // 2, screen // 2), timeout=120,
                 what="the player's window on the right half")

        # The organiser signs in as a newcomer does: the button, the local mode's browser, which
        # says what it opened, and the link back.
        wait_for(lambda: press(organiser, "Sign in with Discord"), timeout=120,
                 what="the organiser's sign-in button")
        wait_for(lambda: f"local: opened {service}/auth/discord" in run_log.read_text(),
                 timeout=60, what="the local browser to say it opened the double's sign-in")
        wait_for(lambda: "local: handing vedozi://auth-callback" in run_log.read_text(),
                 timeout=60, what="the local browser to hand the vedozi link back")
        wait_for(lambda: act(organiser, "link", "Game Capture"), timeout=60,
                 what="the organiser's studio")
        wait_for(lambda: f"{service}/capture/TEST1" in names(organiser), timeout=60,
                 what="the invitation link on the service double")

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
        subprocess.run(["xdotool", "windowminimize", window_of(player, "player")], timeout=30,
                       check=True)
        for game in subprocess.run(["xdotool", "search", "--name", "^KUV Test Game$"],
                                   capture_output=True, text=True).stdout.split():
            subprocess.run(["xdotool", "windowmove", game, "1900", "1060"], timeout=30)
        window = window_of(organiser, "organiser")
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
        # The programs' output is in their logs; the terminal has no encoder chatter.
        assert "[OpenH264]" not in run_log.read_text(errors="replace")
        wait_for(lambda: not session_members(run.pid), timeout=30,
                 what="everything scripts/run started to end")
    finally:
        if run.poll() is None:
            run.terminate()
            run.wait(60)
        log.close()
