"""media_now_playing from the page of the real program, with mpv (mpv-mpris) on the test bus."""

from __future__ import annotations

import base64
import json
import os
import shutil
import subprocess

import pytest

from kuv import wait_for

MPRIS_PLUGIN = "/usr/lib/mpv-mpris/mpris.so"


@pytest.fixture(scope="module")
def song(tmp_path_factory):
    d = tmp_path_factory.mktemp("music")
    run = lambda *a: subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *a], cwd=d, check=True)
    run("-f", "lavfi", "-i", "testsrc=size=640x640", "-frames:v", "1", "cover.jpg")
    run("-f", "lavfi", "-i", "sine=frequency=330:duration=120", "-i", "cover.jpg",
        "-map", "0:a", "-map", "1:v", "-c:a", "flac", "-c:v", "mjpeg",
        "-disposition:v", "attached_pic", "-metadata", "title=E2E Song",
        "-metadata", "artist=E2E Artist", "-metadata", "album=E2E Album", "song.flac")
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


def now_playing(app, only_spotify=False, with_art=False):
    r = app.invoke("media_now_playing", {"onlySpotify": only_spotify, "withArt": with_art})
    assert r["ok"], r
    return json.loads(r["text"])


def test_answers_the_playing_track_pause_art_and_quit(app, mpv):
    # mpv names the track after its file until it has read the tags.
    def tagged():
        r = now_playing(app)
        return r if r and r["title"] != "song.flac" else None

    record = wait_for(tagged, what="mpv's tagged track")
    assert list(record) == ["app", "player", "title", "artist", "album", "playing", "durationMs",
                            "progressMs", "artworkData"]
    assert record["app"] == "mpv" and record["player"] == "mpv"
    assert (record["title"], record["artist"], record["album"]) == ("E2E Song", "E2E Artist",
                                                                      "E2E Album")
    assert record["playing"] is True
    assert record["durationMs"] == 120000
    assert record["artworkData"] is None
    first = record["progressMs"]
    wait_for(lambda: now_playing(app)["progressMs"] >= first + 500, what="progress")

    art = now_playing(app, with_art=True)["artworkData"]
    assert art.startswith("data:image/jpeg;base64,")
    jpeg = base64.b64decode(art.split(",", 1)[1])
    assert jpeg[:2] == b"\xff\xd8"

    subprocess.run(["playerctl", "--player=mpv", "pause"], check=True)
    wait_for(lambda: now_playing(app)["playing"] is False, what="the pause")
    assert now_playing(app, only_spotify=True) is None

    mpv.terminate()
    mpv.wait(10)
    wait_for(lambda: now_playing(app) is None, what="null after mpv quit")


def test_bad_arguments_are_refused_naming_only_spotify(app):
    r = app.invoke("media_now_playing", {"withArt": "yes"})
    assert r["ok"] is False
    assert "`onlySpotify`" in r["value"] and "media_now_playing" in r["value"]
