"""capture_list_games from the page of the real program, with the test game window running from
a temporary store library folder."""

from __future__ import annotations

import json
import os
import select
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from kuv import program_binary, wait_for


def game_binary() -> Path:
    given = os.environ.get("KUV_TEST_GAME")
    path = Path(given) if given else Path(program_binary()).parent / "tests/fixtures/test_game"
    assert os.access(path, os.X_OK), f"test_game not built at {path}; set KUV_TEST_GAME"
    return path


@pytest.fixture
def game(tmp_path):
    exe = tmp_path / "steamapps" / "common" / "E2E Game" / "E2EGame.bin"
    exe.parent.mkdir(parents=True)
    shutil.copy(game_binary(), exe)
    p = subprocess.Popen([str(exe), "--size", "800x600", "--title", "E2E Game", "--fps", "10"],
                         stdout=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 30
    line = ""
    while time.monotonic() < deadline and not line.startswith("ready "):
        if select.select([p.stdout], [], [], 1)[0]:
            line = p.stdout.readline()
    assert line.startswith("ready "), "the test game did not map its window"
    yield {"hwnd": int(line.split()[1]), "pid": p.pid, "path": str(exe.resolve())}
    p.terminate()
    p.wait(10)


def listed(app, known, hwnd):
    r = app.invoke("capture_list_games", {"known": known})
    assert r["ok"], r
    return next((w for w in json.loads(r["text"]) if w["hwnd"] == hwnd), None)


def test_lists_the_game_known_or_from_its_library(app, game):
    entry = wait_for(lambda: listed(app, [["other.exe", "Other"], ["e2egame.bin", "E2E Known"]],
                                    game["hwnd"]), what="the game in the list")
    assert entry == {"hwnd": game["hwnd"], "pid": game["pid"], "exe": "e2egame.bin",
                     "path": game["path"], "title": "E2E Game", "game": "E2E Known",
                     "reason": "known", "width": 800, "height": 600, "minimized": False}
    assert list(entry) == ["hwnd", "pid", "exe", "path", "title", "game", "reason", "width",
                           "height", "minimized"]

    library = listed(app, [], game["hwnd"])
    assert (library["reason"], library["game"]) == ("library", None)


def test_never_lists_its_own_window(app):
    app.window_id()  # the main window is up
    own = Path(program_binary()).resolve()
    r = app.invoke("capture_list_games", {"known": [[own.name.lower(), "Self"]]})
    assert r["ok"], r
    assert all(w["pid"] != app.pid for w in r["value"])


@pytest.mark.parametrize("known, detail", [
    ([["only one"]], "1"),
    ({"a": "b"}, "object"),
])
def test_bad_known_is_refused(app, known, detail):
    r = app.invoke("capture_list_games", {"known": known})
    assert r["ok"] is False
    assert r["value"].startswith("invalid args `known` for command `capture_list_games`: ")
    assert detail in r["value"]
