"""The page's update flow against a local HTTPS feed (a test authority trusted through
SSL_CERT_FILE) with packages signed by the minisign tool; the install is recorded, not run."""

from __future__ import annotations

import base64
import http.server
import json
import ssl
import subprocess
import threading
import time
from pathlib import Path

import pytest

from instance_helpers import record_events, recorded
from kuv import ProgramEnv, wait_for
from webdriver import WebDriverError


def run(cmd: str, cwd: Path) -> None:
    subprocess.run(cmd, shell=True, cwd=cwd, check=True, capture_output=True)


class TricklingFeed(http.server.SimpleHTTPRequestHandler):
    """Files from www/; /trickle.deb announces 64 MiB and /huge.deb 600 MiB, and each sends
    1 KiB every 50 ms, for ever; /drip.deb announces 1 MiB and sends a byte every 100 ms."""

    ANNOUNCED = {"/trickle.deb": 64 << 20, "/huge.deb": 600 << 20, "/drip.deb": 1 << 20}

    def log_message(self, *args):
        pass

    def do_GET(self):  # noqa: N802
        if self.path not in self.ANNOUNCED:
            return super().do_GET()
        self.send_response(200)
        self.send_header("Content-Length", str(self.ANNOUNCED[self.path]))
        self.end_headers()
        piece, pause = (b"d", 0.1) if self.path == "/drip.deb" else (b"t" * 1024, 0.05)
        try:
            while True:
                self.wfile.write(piece)
                self.wfile.flush()
                time.sleep(pause)
        except OSError:
            pass


def start_feed_server(d: Path) -> http.server.ThreadingHTTPServer:
    """An HTTPS server of d/www on 127.0.0.1 with a test authority (d/ca.crt) and two minisign
    key pairs (key, other); base URL in .base, the Base64 public key in .pubkey."""
    www = d / "www"
    www.mkdir()
    run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test-ca "
        "-keyout ca.key -out ca.crt", d)
    run("openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout srv.key -out srv.csr", d)
    (d / "san.ext").write_text("subjectAltName=IP:127.0.0.1\n")
    run("openssl x509 -req -in srv.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile san.ext -out srv.crt", d)
    run("minisign -G -W -p key.pub -s key.sec", d)
    run("minisign -G -W -p other.pub -s other.sec", d)

    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), lambda *a, **k: TricklingFeed(*a, directory=str(www), **k))
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(d / "srv.crt", d / "srv.key")
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    server.dir = d
    server.www = www
    server.base = f"https://127.0.0.1:{server.server_address[1]}"
    server.pubkey = base64.b64encode((d / "key.pub").read_bytes()).decode()
    return server


@pytest.fixture(scope="module")
def feed_server(tmp_path_factory):
    server = start_feed_server(tmp_path_factory.mktemp("update-feed"))
    yield server
    server.shutdown()
    server.server_close()


def publish(server, name: str, content: bytes, key: str = "key", legacy: bool = False) -> None:
    """The package and a feed offering it as 9.0.0 for linux-x86_64-deb, as <name>.json."""
    (server.www / name).write_bytes(content)
    run(f"minisign -S {'-l ' if legacy else ''}-s ../{key}.sec -m {name} -x {name}.minisig",
        server.www)
    sig = base64.b64encode((server.www / f"{name}.minisig").read_bytes()).decode()
    feed = {"version": "9.0.0", "notes": "Better capture", "pub_date": "2026-12-01T10:00:00Z",
            "platforms": {"linux-x86_64-deb": {"url": f"{server.base}/{name}", "signature": sig}}}
    (server.www / f"{name}.json").write_text(json.dumps(feed))


def updater_env(server, name: str, log: Path) -> dict[str, str]:
    return {"KUV_TEST_UPDATE_FEED": f"{server.base}/{name}.json",
            "KUV_TEST_UPDATE_PUBKEY": server.pubkey,
            "KUV_TEST_INSTALL_LOG": str(log),
            "SSL_CERT_FILE": str(server.dir / "ca.crt")}


def test_a_signed_update_is_downloaded_with_progress_and_installed(launch, feed_server, tmp_path):
    package = bytes(range(256)) * 4096  # 1 MiB
    publish(feed_server, "good.deb", package)
    log = tmp_path / "installs.txt"
    app = launch(env=updater_env(feed_server, "good.deb", log))
    record_events(app, "updater://progress")
    check = app.invoke("plugin:updater|check")
    assert check["ok"], check
    assert check["value"]["version"] == "9.0.0"
    assert check["value"]["currentVersion"] == "1.26.0"
    assert check["value"]["notes"] == "Better capture"

    done = app.invoke("plugin:updater|download", timeout=120)
    assert done["ok"] and done["value"] is None, done
    events = wait_for(lambda: (lambda e: e if e and e[-1]["event"] == "Finished" else None)(
        recorded(app, "updater://progress")), what="the end of the download")
    assert events[0] == {"event": "Started", "contentLength": len(package)}
    chunks = [e for e in events if e["event"] == "Progress"]
    assert sum(e["chunkLength"] for e in chunks) == len(package)
    assert chunks[-1]["downloaded"] == len(package)

    try:
        app.invoke("plugin:updater|install", timeout=120)
    except Exception:
        pass  # the program ends after the install; its answer may not arrive
    wait_for(lambda: log.exists() and log.read_text().strip(), timeout=120,
             what="the install to be handed over")
    assert Path(str(log) + ".package").read_bytes() == package
    # The install ends the program.
    wait_for(lambda: not app.alive(), timeout=60, what="the program to end after the install")


def test_a_package_signed_by_another_key_is_refused(launch, feed_server, tmp_path):
    publish(feed_server, "forged.deb", b"not ours", key="other")
    log = tmp_path / "installs.txt"
    app = launch(env=updater_env(feed_server, "forged.deb", log))
    assert app.invoke("plugin:updater|check")["ok"]
    r = app.invoke("plugin:updater|download_and_install", timeout=120)
    assert r["ok"] is False
    assert "rejected" in r["value"] and "another key" in r["value"]
    assert not log.exists()
    assert app.alive()
    # Nothing is left to install.
    assert app.invoke("plugin:updater|install")["ok"] is False


def updates_dir(program_env: ProgramEnv) -> Path:
    return Path(program_env.env["XDG_CACHE_HOME"]) / "vaz.uvuvov.ozeriza" / "updates"


def test_no_update_file_outlives_the_program(launch, feed_server, tmp_path):
    publish(feed_server, "trickle.deb", b"only its signature is used")
    log = tmp_path / "installs.txt"
    penv = ProgramEnv(tmp_path / "closing", updater_env(feed_server, "trickle.deb", log))
    # What a crashed run left behind is gone once the program is up.
    downloads = updates_dir(penv)
    downloads.mkdir(parents=True, mode=0o700)
    stale = downloads / "kuv-bot-update-Crash1.deb"
    stale.write_bytes(b"partial")
    app = launch(program_env=penv)
    wait_for(lambda: not stale.exists(), what="the stale download to be removed")

    record_events(app, "updater://progress")
    assert app.invoke("plugin:updater|check")["ok"]
    # The page's own call, which would only end with the 64 MiB body, is not awaited.
    app.execute("window.__KUV_IPC__.post({id: 2e9, cmd: 'plugin:updater|download_and_install',"
                " args: {}})")
    wait_for(lambda: any(e.get("downloaded", 0) > 0 for e in recorded(app, "updater://progress")),
             what="the download to be under way")
    assert any(downloads.iterdir())

    # Closing the window ends the program long before the body could end, and the partial
    # file goes with it; the installer never runs.
    try:
        app.answer("plugin:window|close", timeout=10)
    except WebDriverError:
        pass
    wait_for(lambda: not app.alive(), timeout=60, what="the program to end")
    assert list(downloads.iterdir()) == []
    assert not log.exists()


def test_a_build_without_an_update_key_offers_no_update(launch, feed_server, tmp_path):
    publish(feed_server, "unkeyed.deb", b"package")
    env = updater_env(feed_server, "unkeyed.deb", tmp_path / "installs.txt")
    env["KUV_TEST_UPDATE_PUBKEY"] = ""
    app = launch(env=env)
    r = app.invoke("plugin:updater|check")
    assert r["ok"] is False
    assert r["value"] == "updates are not configured in this build"


def test_a_drip_fed_download_fails_as_too_slow_and_frees_the_updater(launch, feed_server,
                                                                    tmp_path):
    """A server that sends a byte now and then: the download ends with a clear error once a
    window passes without the floor, its file goes, and the next download may start."""
    publish(feed_server, "drip.deb", b"only its signature is used")
    log = tmp_path / "installs.txt"
    penv = ProgramEnv(tmp_path / "drip", updater_env(feed_server, "drip.deb", log))
    app = launch(program_env=penv)
    record_events(app, "updater://progress")
    assert app.invoke("plugin:updater|check")["ok"]
    r = app.invoke("plugin:updater|download", timeout=150)
    assert r["ok"] is False, r
    assert "the download is too slow" in r["value"], r
    assert list(updates_dir(penv).iterdir()) == []
    assert not log.exists()

    # Not turned away as "already running": the next download starts.
    started = len(recorded(app, "updater://progress"))
    app.execute("window.__KUV_IPC__.post({id: 2e9, cmd: 'plugin:updater|download', args: {}})")
    wait_for(lambda: any(e["event"] == "Started"
                         for e in recorded(app, "updater://progress")[started:]),
             what="the next download to start")
