"""Connecting Spotify through the streamer's own Spotify app from the real program: the
authorisation address opens in the system browser, the service's return link comes back as a
second launch, and the now-playing page shows the connected account."""

from __future__ import annotations

import json
import urllib.parse
import urllib.request
from pathlib import Path

import pytest

import peers
from kuv import ProgramEnv, artifacts_dir, wait_for

GUILD = "200000000000000001"
CLIENT_ID = "0123456789abcdef0123456789abcdef"


@pytest.fixture
def service(tmp_path: Path):
    with peers.dev_service(tmp_path) as svc:
        yield svc.url


def text_of(app, testid: str) -> str:
    return app.execute("const e = document.querySelector(`[data-testid=\"${arguments[0]}\"]`);"
                       "return e ? e.innerText : ''", testid)


def finish_at_spotify(service: str, body: dict) -> str:
    """What Spotify and the service do once the streamer agrees: the link the browser gets."""
    req = urllib.request.Request(f"{service}/_control/spotify-callback", method="POST",
                                 data=json.dumps(body).encode(),
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=30) as res:
        return json.load(res)["link"]


def test_connect_opens_spotify_in_the_browser_and_the_return_link_connects(
        launch, spawn_plain, service, tmp_path):
    env = ProgramEnv(tmp_path / "program")
    app = launch(program_env=env)
    app.execute("localStorage.clear();"
                "localStorage.setItem('kuv_desktop_api_url', arguments[0]);"
                "localStorage.setItem('kuv_desktop_session_token', 'dev-token');"
                "localStorage.setItem('i18nextLng', 'nl');"
                "location.hash = '#/now-playing#sources';"
                "location.reload()", service)
    wait_for(lambda: "Niet gekoppeld" in text_of(app, "np-spotify-card"), timeout=60,
             what="the Spotify card")

    # Typed as a user pastes it: React reads the field through its input event.
    app.execute("const i = document.querySelector('[aria-label=\"Client ID\"]');"
                "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')"
                ".set.call(i, arguments[0]);"
                "i.dispatchEvent(new Event('input', {bubbles: true}))", f" {CLIENT_ID} ")
    button = app.session.find("[data-testid=np-spotify-connect]")
    wait_for(lambda: app.execute("return !document.querySelector("
                                 "'[data-testid=np-spotify-connect]').disabled"),
             what="the connect button to be enabled")
    app.session.click(button)

    opened = wait_for(lambda: [u for u in env.opened() if "accounts.spotify.com" in u],
                      what="Spotify's authorisation page in the browser")
    address = urllib.parse.urlsplit(opened[0])
    assert (address.scheme, address.netloc, address.path) == ("https", "accounts.spotify.com",
                                                              "/authorize")
    assert urllib.parse.parse_qs(address.query)["client_id"] == [CLIENT_ID]

    link = finish_at_spotify(service, {"guildId": GUILD, "result": "connected",
                                       "displayName": "E2E Streamer"})
    assert link == "vedozi://spotify-callback?connected=1"
    second = spawn_plain([link], program_env=env)
    assert second.wait(30) == 0

    wait_for(lambda: text_of(app, "np-flash") == "Spotify gekoppeld.", what="the flash")
    wait_for(lambda: "Gekoppeld als E2E Streamer" in text_of(app, "np-spotify-account"),
             what="the connected account")
    account = text_of(app, "np-spotify-account")
    assert f"Client ID ••••{CLIENT_ID[-4:]}" in account
    (artifacts_dir() / "spotify-connected.png").write_bytes(app.session.screenshot_png())
