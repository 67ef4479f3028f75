"""Music sharing from the real program: the studio's sender forwards what mpv (mpv-mpris) plays
on the test bus to the service double."""

from __future__ import annotations

import base64
import json
import os
import re
import shutil
import subprocess
import time
import urllib.request
from pathlib import Path

import pytest

from kuv import ROOT, wait_for

SERVICE_DIR = ROOT / "tools" / "dev-service"
MPRIS_PLUGIN = "/usr/lib/mpv-mpris/mpris.so"
GUILD = "200000000000000001"


@pytest.fixture
def service(tmp_path: Path):
    """tools/dev-service on a free port; yields its base URL."""
    tsx = SERVICE_DIR / "node_modules" / "tsx" / "dist" / "cli.mjs"
    if not tsx.exists():
        raise AssertionError("tools/dev-service is not installed: run scripts/setup")
    log = open(tmp_path / "dev-service.log", "w")
    proc = subprocess.Popen(["node", str(tsx), "src/main.ts", "--port", "0"], cwd=SERVICE_DIR,
                            stdout=subprocess.PIPE, stderr=log, text=True)
    try:
        line = wait_for(lambda: proc.stdout.readline(), timeout=60, what="the dev-service")
        m = re.search(r"listening on (http://\S+)", line)
        assert m, f"unexpected dev-service output: {line!r}"
        yield m.group(1)
    finally:
        proc.terminate()
        proc.wait(10)
        log.close()


@pytest.fixture(scope="module")
def song(tmp_path_factory):
    d = tmp_path_factory.mktemp("music")
    run = lambda *a: subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *a], cwd=d, check=True)
    run("-f", "lavfi", "-i", "testsrc=size=320x320", "-frames:v", "1", "cover.jpg")
    run("-f", "lavfi", "-i", "sine=frequency=440:duration=90", "-i", "cover.jpg",
        "-map", "0:a", "-map", "1:v", "-c:a", "flac", "-c:v", "mjpeg",
        "-disposition:v", "attached_pic", "-metadata", "title=Shared Song",
        "-metadata", "artist=Shared Artist", "-metadata", "album=Shared Album", "song.flac")
    return d / "song.flac"


@pytest.fixture
def mpv(song):
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        raise AssertionError("DBUS_SESSION_BUS_ADDRESS is not set (scripts/lib/peers.sh start_dbus)")
    assert shutil.which("mpv") and os.path.exists(MPRIS_PLUGIN)
    p = subprocess.Popen(["mpv", "--no-config", f"--script={MPRIS_PLUGIN}", "--ao=null",
                          "--vo=null", "--idle=yes", "--loop-file=inf", "--really-quiet",
                          str(song)])
    yield p
    if p.poll() is None:
        p.terminate()
        p.wait(10)


def pushes(service: str) -> list[dict]:
    with urllib.request.urlopen(f"{service}/_control/now-playing", timeout=30) as res:
        got = json.load(res)["pushes"]
    assert all(p["guildId"] == GUILD for p in got), got
    return [p["body"] for p in got]


def test_shares_the_track_its_art_a_pause_and_the_stop(app, service, mpv):
    app.execute("localStorage.clear();"
                "localStorage.setItem('kuv_desktop_api_url', arguments[0]);"
                "localStorage.setItem('kuv_desktop_session_token', 'dev-token');"
                "location.reload()", service)
    wait_for(lambda: app.execute(
        "const e = document.querySelector('[data-testid=user-name]');"
        "return e && e.textContent === 'Dev Streamer'"),
        what="the signed-in studio")
    assert pushes(service) == []

    # The settings the page saves; the sender reads them afresh on every tick.
    share = lambda settings: app.execute(
        "localStorage.setItem('kuv.musicShare', arguments[0])", json.dumps(settings))
    share({"enabled": True, "guildId": GUILD, "allPlayers": True})

    track = wait_for(lambda: [b for b in pushes(service) if b.get("title") == "Shared Song"],
                     what="the track at the service")[0]
    assert track["playing"] is True
    assert (track["artist"], track["album"], track["player"]) == ("Shared Artist",
                                                                  "Shared Album", "mpv")
    assert track["durationMs"] == 90000
    assert 0 <= track["progressMs"] <= 90000

    art = wait_for(lambda: [b["artworkData"] for b in pushes(service) if "artworkData" in b],
                   what="the album art at the service")
    assert art[0].startswith("data:image/jpeg;base64,")
    assert base64.b64decode(art[0].split(",", 1)[1])[:2] == b"\xff\xd8"
    # The 6-second repost carries a later position and no art.
    later = wait_for(lambda: [b for b in pushes(service)[1:] if b.get("title") == "Shared Song"
                              and "artworkData" not in b], timeout=60, what="a repost")[0]
    assert later["progressMs"] > track["progressMs"]

    subprocess.run(["playerctl", "--player=mpv", "pause"], check=True, timeout=30)
    paused = wait_for(lambda: [b for b in pushes(service) if b.get("playing") is False
                               and b.get("title") == "Shared Song"], what="the pause post")[0]
    assert paused["progressMs"] >= later["progressMs"]

    share({"enabled": False, "guildId": GUILD, "allPlayers": True})
    wait_for(lambda: pushes(service)[-1] == {"playing": False, "title": ""},
             what="the stop record")
    count = len(pushes(service))
    time.sleep(4)  # more than one tick: sharing off sends nothing further
    got = pushes(service)
    assert len(got) == count
    assert sum("artworkData" in b for b in got) == 1
    assert sum(b == {"playing": False, "title": ""} for b in got) == 1
