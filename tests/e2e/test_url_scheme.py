"""The vedozi scheme is registered for the user at every start, before the window opens: a
desktop entry running this program with the link, and the default handler in mimeapps.list."""

from __future__ import annotations

import os
import shutil
import struct
import subprocess
from pathlib import Path

import pytest

from instance_helpers import record_events, recorded, second_launch, session_pids, stop_pids
from kuv import close_window, fatal_dialog, program_binary, wait_for

ENTRY = "vaz.uvuvov.ozeriza.desktop"


def entry_path(env) -> Path:
    return Path(env.env["XDG_DATA_HOME"]) / "applications" / ENTRY


def exec_line(env) -> str:
    for line in entry_path(env).read_text().splitlines():
        if line.startswith("Exec="):
            return line
    return ""


def png_size(path: Path) -> tuple[int, int]:
    head = path.read_bytes()[:24]
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def test_start_registers_the_scheme_and_keeps_other_defaults(app):
    entry = entry_path(app.env).read_text()
    real = os.path.realpath(program_binary())
    assert f"Exec={real} %u" in entry.splitlines()
    assert "MimeType=x-scheme-handler/vedozi;" in entry.splitlines()
    # The icon the entry names is in the user's icon theme.
    assert "Icon=vaz.uvuvov.ozeriza" in entry.splitlines()
    theme = Path(app.env.env["XDG_DATA_HOME"]) / "icons" / "hicolor"
    for size in (32, 128, 256):
        assert png_size(theme / f"{size}x{size}" / "apps" / "vaz.uvuvov.ozeriza.png") == (size,
                                                                                         size)
    mimeapps = (Path(app.env.env["XDG_CONFIG_HOME"]) / "mimeapps.list").read_text()
    assert f"x-scheme-handler/vedozi={ENTRY};" in mimeapps.splitlines()
    # The desktop's other defaults (the recording browser of the harness) are untouched.
    for scheme in ("http", "https", "mailto", "tel"):
        assert f"x-scheme-handler/{scheme}=kuv-test-recorder.desktop" in mimeapps.splitlines()
    if shutil.which("xdg-mime"):
        out = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/vedozi"],
                             env=app.env.env, capture_output=True, text=True)
        assert out.stdout.strip() == ENTRY


def test_a_moved_program_rewrites_the_entry_and_a_second_launch_does_not(program_env, tmp_path):
    moved_dir = tmp_path / "Apps dir" / "KUV $Bot"
    moved_dir.mkdir(parents=True)
    moved = moved_dir / "kuv-desktop"
    shutil.copy2(program_binary(), moved)
    old = entry_path(program_env)
    old.parent.mkdir(parents=True, exist_ok=True)
    old.write_text("[Desktop Entry]\nType=Application\nName=Old\nExec=/elsewhere/kuv %u\n")
    first = subprocess.Popen([str(moved)], env=program_env.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        # A path that needs quoting is named through a link to it.
        link = Path(program_env.env["XDG_DATA_HOME"]) / "vaz.uvuvov.ozeriza" / "kuv-desktop"
        want = f"Exec={link} %u"
        wait_for(lambda: exec_line(program_env) == want and os.readlink(link) == str(moved),
                 what="the entry to name the moved file")
        # A second launch (the original file) hands over and registers nothing.
        wait_for(lambda: second_launch(program_env, []).returncode == 0
                 and len(session_pids(program_env)) <= 1, what="a second launch to hand over")
        assert exec_line(program_env) == want
    finally:
        first.terminate()
        first.wait(30)


@pytest.mark.parametrize("blocker", ["data", "config"])
def test_an_unwritable_location_ends_the_program_before_any_window(program_env, blocker):
    key = "XDG_DATA_HOME" if blocker == "data" else "XDG_CONFIG_HOME"
    base = Path(program_env.env[key])
    target = base / "applications" if blocker == "data" else base / "mimeapps.list"
    if target.is_dir():
        shutil.rmtree(target)
    elif target.exists():
        target.unlink()
    # A directory where mimeapps.list belongs, a file where applications/ belongs.
    if blocker == "data":
        target.write_text("not a directory")
    else:
        target.mkdir()
    proc = subprocess.Popen([program_binary()], env=program_env.env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    try:
        # The reason is shown, titled "KUV Bot", and the program ends once it is closed.
        dialog = wait_for(lambda: fatal_dialog(proc.pid), timeout=120, what="the failure's dialog")
        close_window(dialog)
        _, stderr = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode != 0
    assert "URL-scheme registration" in stderr
    # It never became a window: nothing of it is left, and the guard is free for the next start.
    assert session_pids(program_env) == []


@pytest.mark.parametrize("odd", ["100% sure", "Apps dir", "it's \"quoted\"", "$HOME`id`",
                                 "back\\slash", "Ünïcødé 游戏"])
def test_links_open_the_program_at_an_odd_path_through_glib_and_xdg_open(
        launch, program_env, tmp_path, monkeypatch, odd):
    moved = tmp_path / odd / "kuv-desktop"
    moved.parent.mkdir()
    shutil.copy2(program_binary(), moved)
    monkeypatch.setenv("KUV_DESKTOP", str(moved))
    first = launch(program_env=program_env)
    assert os.path.realpath(f"/proc/{first.pid}/exe") == str(moved)
    links_reach_the_program(first, program_env)


@pytest.mark.parametrize("data", ["data%home", "data home"])
def test_links_open_the_program_at_an_odd_path_in_an_odd_data_folder(
        launch, program_env, tmp_path, monkeypatch, data):
    program_env.env["XDG_DATA_HOME"] = str(tmp_path / data)
    moved = tmp_path / "100% sure" / "kuv-desktop"
    moved.parent.mkdir()
    shutil.copy2(program_binary(), moved)
    monkeypatch.setenv("KUV_DESKTOP", str(moved))
    first = launch(program_env=program_env)
    # xdg-open splits its list of data folders at blanks, so it finds no entry in a folder
    # with one, whatever the entry says; GLib does.
    links_reach_the_program(first, program_env, xdg_open=" " not in data)


@pytest.mark.parametrize("home", ["da%ta", "da%ta %u", "q\"u'o$te`s\\%", os.fsdecode(b"caf\xe9")])
def test_links_reach_the_program_in_a_home_where_no_link_has_a_plain_path(
        launch, program_env, tmp_path, monkeypatch, home):
    # The home, the data folder in it and the program's folder in it: no link beside them
    # could be named plainly, "%" and bytes that are not UTF-8 alike.
    odd = tmp_path / home
    program_env.env["HOME"] = str(odd)
    program_env.env["XDG_DATA_HOME"] = str(odd / ".local" / "share")
    moved = odd / "Apps" / "kuv-desktop"
    moved.parent.mkdir(parents=True)
    shutil.copy2(program_binary(), moved)
    # Started through a plain link (WebDriver takes its path as UTF-8): the program names itself
    # by the file the link points at.
    start = tmp_path / "start" / "kuv-desktop"
    start.parent.mkdir()
    start.symlink_to(moved)
    monkeypatch.setenv("KUV_DESKTOP", str(start))
    first = launch(program_env=program_env)
    assert os.readlink(f"/proc/{first.pid}/exe") == str(moved)
    links_reach_the_program(first, program_env, xdg_open=" " not in home)
    # The web view keeps the page's storage in the data folder, not in the working folder.
    storage = odd / ".local" / "share" / "kuv-desktop"
    wait_for(lambda: storage.is_dir() and any(storage.iterdir()), what="the page's storage")


def links_reach_the_program(first, program_env, xdg_open=True):
    record_events(first, "deep-link-url")
    # GLib loads the entry and runs it; xdg-open's own reading of it runs it too. Each start
    # hands its link to the running instance.
    openers = [(["gio", "open"], "vedozi://glib?a=1&b=%41")]
    if xdg_open:
        openers.append((["xdg-open"], "vedozi://xdg-open?a=1"))
    for opener, link in openers:
        done = subprocess.run([*opener, link], env=program_env.env, capture_output=True,
                              text=True, timeout=120)
        assert done.returncode == 0, (opener, done.stderr)
        wait_for(lambda: link in recorded(first, "deep-link-url"), timeout=60,
                 what=f"the link through {opener[0]}")
    assert recorded(first, "deep-link-url") == [link for _, link in openers]
    assert session_pids(program_env) == [first.pid]
