"""The vedozi scheme is registered for the user at every start, before the window opens: a
desktop entry running this program with the link, and the default handler in mimeapps.list."""

from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

import pytest

from instance_helpers import second_launch, session_pids, stop_pids
from kuv import program_binary, wait_for

ENTRY = "vaz.uvuvov.ozeriza.desktop"


def entry_path(env) -> Path:
    return Path(env.env["XDG_DATA_HOME"]) / "applications" / ENTRY


def exec_line(env) -> str:
    for line in entry_path(env).read_text().splitlines():
        if line.startswith("Exec="):
            return line
    return ""


def test_start_registers_the_scheme_and_keeps_other_defaults(app):
    entry = entry_path(app.env).read_text()
    real = os.path.realpath(program_binary())
    assert f'Exec="{real}" %u' in entry.splitlines()
    assert "MimeType=x-scheme-handler/vedozi;" in entry.splitlines()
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
        want = f'Exec="{moved_dir}/kuv-desktop" %u'.replace("$", "\\\\$")
        wait_for(lambda: exec_line(program_env) == want, what="the entry to name the moved file")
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
    done = subprocess.run([program_binary()], env=program_env.env, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode != 0
    assert "URL-scheme registration" in done.stderr
    # It never became a window: nothing of it is left, and the guard is free for the next start.
    assert session_pids(program_env) == []
