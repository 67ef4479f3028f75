"""Music sharing from the real program: the studio's sender forwards what mpv (mpv-mpris) plays
on the test bus to the service double."""

from __future__ import annotations

import base64
import json
import subprocess
import time
import urllib.request

from kuv import wait_for

GUILD = "200000000000000001"


# What mpv plays: title, artist, album, seconds.
SONG = ("Shared Song", "Shared Artist", "Shared Album", 90)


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
