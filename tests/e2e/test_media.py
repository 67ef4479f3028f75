"""media_now_playing from the page of the real program, with mpv (mpv-mpris) on the test bus."""

from __future__ import annotations

import base64
import json
import subprocess

import pytest

import peers
from kuv import wait_for



@pytest.fixture(scope="module")
def song(tmp_path_factory):
    return peers.tagged_song(tmp_path_factory.mktemp("music"), "E2E Song", "E2E Artist",
                             "E2E Album", 120, cover_size=640)


@pytest.fixture
def mpv(song):
    with peers.mpv(song) as p:
        yield p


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
