"""The outside parts that end-to-end tests start themselves: the service double, the test game
window and an MPRIS media player (mpv with mpv-mpris)."""

from __future__ import annotations

import contextlib
import json
import os
import re
import select
import shutil
import subprocess
import time
import urllib.request
from pathlib import Path

from kuv import ROOT, program_binary, wait_for

SERVICE_DIR = ROOT / "tools" / "dev-service"
MPRIS_PLUGIN = "/usr/lib/mpv-mpris/mpris.so"


class DevService:
    """tools/dev-service on a free port of 127.0.0.1."""

    def __init__(self, url: str):
        self.url = url

    def control(self, method: str, path: str, body=None):
        """A JSON request to the double (its /_control/ paths let tests see what arrived)."""
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=30) as res:
            text = res.read()
            return json.loads(text) if text else None


@contextlib.contextmanager
def dev_service(log_dir: Path, allow_origins: tuple[str, ...] = ()):
    tsx = SERVICE_DIR / "node_modules" / "tsx" / "dist" / "cli.mjs"
    if not tsx.exists():
        raise AssertionError("tools/dev-service is not installed: run scripts/setup")
    with open(log_dir / "dev-service.log", "w") as log:
        origins = [a for o in allow_origins for a in ("--allow-origin", o)]
        proc = subprocess.Popen(["node", str(tsx), "src/main.ts", "--port", "0", *origins],
                                cwd=SERVICE_DIR, stdout=subprocess.PIPE, stderr=log, text=True)
        try:
            line = wait_for(lambda: proc.stdout.readline(), timeout=60, what="the dev-service")
            m = re.search(r"listening on (http://\S+)", line)
            assert m, f"unexpected dev-service output: {line!r}"
            yield DevService(m.group(1))
        finally:
            proc.terminate()
            proc.wait(10)


def game_binary() -> Path:
    given = os.environ.get("KUV_TEST_GAME")
    path = Path(given) if given else Path(program_binary()).parent / "tests/fixtures/test_game"
    assert os.access(path, os.X_OK), f"test_game not built at {path}; set KUV_TEST_GAME"
    return path


@contextlib.contextmanager
def run_test_game(exe: Path, size: str, title: str, fps: int, launcher: tuple[str, ...] = ()):
    """A copy of the test game window at `exe`, mapped, started through `launcher` (for example
    the dynamic loader) when given; yields {hwnd, pid, path, proc}."""
    exe.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy(game_binary(), exe)
    p = subprocess.Popen([*launcher, str(exe), "--size", size, "--title", title, "--fps", str(fps)],
                         stdout=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 30
        line = ""
        while time.monotonic() < deadline and not line.startswith("ready "):
            if select.select([p.stdout], [], [], 1)[0]:
                line = p.stdout.readline()
        assert line.startswith("ready "), "the test game did not map its window"
        yield {"hwnd": int(line.split()[1]), "pid": p.pid, "path": str(exe.resolve()), "proc": p}
    finally:
        if p.poll() is None:
            p.terminate()
            p.wait(10)


def tagged_song(folder: Path, title: str, artist: str, album: str, seconds: int,
                cover_size: int = 320) -> Path:
    """A FLAC file with tags and an embedded cover (and the cover beside it, where mpv-mpris
    looks for art)."""
    run = lambda *a: subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *a], cwd=folder,
                                    check=True)
    run("-f", "lavfi", "-i", f"testsrc=size={cover_size}x{cover_size}", "-frames:v", "1",
        "cover.jpg")
    run("-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}", "-i", "cover.jpg",
        "-map", "0:a", "-map", "1:v", "-c:a", "flac", "-c:v", "mjpeg",
        "-disposition:v", "attached_pic", "-metadata", f"title={title}",
        "-metadata", f"artist={artist}", "-metadata", f"album={album}", "song.flac")
    return folder / "song.flac"


@contextlib.contextmanager
def mpv(song: Path):
    """mpv with mpv-mpris playing `song` in a loop into no audio device, on the test bus."""
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        raise AssertionError("DBUS_SESSION_BUS_ADDRESS is not set (scripts/lib/peers.sh start_dbus)")
    assert shutil.which("mpv") and os.path.exists(MPRIS_PLUGIN)
    p = subprocess.Popen(["mpv", "--no-config", f"--script={MPRIS_PLUGIN}", "--ao=null",
                          "--vo=null", "--idle=yes", "--loop-file=inf", "--really-quiet",
                          str(song)])
    try:
        yield p
    finally:
        if p.poll() is None:
            p.terminate()
            p.wait(10)
