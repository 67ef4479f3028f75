"""The now-playing page in the real program, as a streamer uses it: music sharing switched on in
the page's card, mpv (mpv-mpris) playing a tagged track with art on the test bus, the service
double showing it back in the live preview, the status badge and the history."""

from __future__ import annotations

import json
import subprocess
import urllib.request

from kuv import artifacts_dir, wait_for

GUILD = "200000000000000001"


# What mpv plays: title, artist, album, seconds.
SONG = ("Page Song", "Page Artist", "Page Album", 120)


def pushes(service: str) -> list[dict]:
    with urllib.request.urlopen(f"{service}/_control/now-playing", timeout=30) as res:
        return [p["body"] for p in json.load(res)["pushes"] if p["guildId"] == GUILD]


def page_shot(app, name: str) -> None:
    # The page as the web view draws it now (a capture of the X screen can lag behind).
    (artifacts_dir() / f"{name}.png").write_bytes(app.session.screenshot_png())


def text_of(app, testid: str) -> str:
    return app.execute("const e = document.querySelector(`[data-testid=\"${arguments[0]}\"]`);"
                       "return e ? e.innerText : ''", testid)


def test_sharing_from_the_card_shows_the_track_on_the_page(app, service, mpv):
    app.execute("localStorage.clear();"
                "localStorage.setItem('kuv_desktop_api_url', arguments[0]);"
                "localStorage.setItem('kuv_desktop_session_token', 'dev-token');"
                "localStorage.setItem('i18nextLng', 'nl');"
                "location.hash = '#/now-playing';"
                "location.reload()", service)
    wait_for(lambda: text_of(app, "np-music-share"), timeout=60, what="the music-sharing card")
    assert "Dit" not in text_of(app, "np-preview-caption")
    assert pushes(service) == []

    switch = app.session.find("[data-testid=np-music-share] [role=switch]")
    app.session.click(switch)
    stored = json.loads(app.execute("return localStorage.getItem('kuv.musicShare')"))
    assert (stored["enabled"], stored["guildId"]) == (True, GUILD)

    art = wait_for(lambda: [b["artworkData"] for b in pushes(service)
                            if b.get("title") == "Page Song" and "artworkData" in b],
                   timeout=60, what="the track with its art at the service")
    assert art[0].startswith("data:image/jpeg;base64,")
    # The card shows what the sender read, with the art it accepted.
    wait_for(lambda: "Page Song" in text_of(app, "np-share-media"), what="the card's media")
    assert "Page Artist · mpv · gedeeld" in text_of(app, "np-share-media")
    assert app.execute("const i = document.querySelector('[data-testid=np-share-media] img');"
                       "return i ? i.src.startsWith('data:image/jpeg;base64,') : false")

    # The service shows it back: preview, badge and history follow its next answers.
    wait_for(lambda: text_of(app, "np-preview-caption") == "Dit staat nu echt op stream.",
             timeout=30, what="the live preview")
    assert "Page Song" in text_of(app, "np-preview-box")
    assert text_of(app, "np-status") == "Speelt nu via KUV Bot desktop-app"
    wait_for(lambda: "Page Song — Page Artist" in text_of(app, "np-history"), timeout=30,
             what="the track in the history")
    assert app.execute("const i = document.querySelector('[data-testid=np-current-art]');"
                       "return i ? i.src.startsWith('data:image/jpeg;base64,') : false")
    page_shot(app, "now-playing-page-live")

    subprocess.run(["playerctl", "--player=mpv", "pause"], check=True, timeout=30)
    wait_for(lambda: text_of(app, "np-status") == "Gepauzeerd (KUV Bot desktop-app)", timeout=30,
             what="the paused badge")
    assert "gepauzeerd" in text_of(app, "np-share-media")
    page_shot(app, "now-playing-page-paused")

    app.session.click(switch)
    wait_for(lambda: pushes(service)[-1] == {"playing": False, "title": ""},
             what="the stop record")
