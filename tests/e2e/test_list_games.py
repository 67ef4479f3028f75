"""capture_list_games from the page of the real program, with the test game window running from
a temporary store library folder."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

import peers
from kuv import program_binary, wait_for


@pytest.fixture
def game(tmp_path):
    exe = tmp_path / "steamapps" / "common" / "E2E Game" / "E2EGame.bin"
    with peers.run_test_game(exe, "800x600", "E2E Game", 10) as g:
        yield {k: g[k] for k in ("hwnd", "pid", "path")}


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


def test_games_started_through_the_loader_are_listed_as_themselves(app, tmp_path):
    loader = Path("/lib64/ld-linux-x86-64.so.2")
    if not loader.exists():
        pytest.skip("no x86-64 dynamic loader here")
    common = tmp_path / "steamapps" / "common"
    start = lambda name: peers.run_test_game(common / name / f"{name.lower()}.bin", "800x600", name,
                                             5, (str(loader),))
    with start("One") as one, start("Two") as two:
        for g, exe in ((one, "one.bin"), (two, "two.bin")):
            entry = wait_for(lambda: listed(app, [], g["hwnd"]), what=f"{exe} in the list")
            assert (entry["exe"], entry["path"], entry["reason"]) == (exe, g["path"], "library")


def test_a_windows_game_under_wine_is_listed_as_its_windows_program(app, tmp_path):
    wine = Path("/usr/lib/wine/wine64")
    built = Path(peers.game_binary()).parent / "test_game_win32.exe"
    if not wine.exists() or not built.exists():
        pytest.skip("Wine or the Windows test window is not there")
    exe = tmp_path / "steamapps" / "common" / "Wine Game" / "WineGame.exe"
    exe.parent.mkdir(parents=True)
    shutil.copy(built, exe)
    env = {**os.environ, "WINEPREFIX": str(tmp_path / "prefix"), "WINEDEBUG": "-all",
           "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d"}
    p = subprocess.Popen([str(wine), str(exe), "E2EWineGame"], env=env)
    try:
        def entry():
            r = app.invoke("capture_list_games", {"known": [["winegame.exe", "Wine Game"]]})
            assert r["ok"], r
            return next((w for w in r["value"] if w["title"] == "E2EWineGame"), None)
        # The first start creates the prefix.
        got = wait_for(entry, timeout=180, what="the Wine game in the list")
        assert (got["exe"], got["path"], got["game"], got["reason"]) == (
            "winegame.exe", str(exe.resolve()), "Wine Game", "known")
    finally:
        p.terminate()
        p.wait(10)
        for flag in ("-k", "-w"):
            subprocess.run([str(wine.parent / "wineserver64"), flag], env=env, timeout=60)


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
