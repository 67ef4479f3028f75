"""The page's update flow against a local HTTPS feed (a test authority trusted through
SSL_CERT_FILE) with packages signed by the minisign tool; the install is recorded, not run."""

from __future__ import annotations

import base64
import http.server
import json
import ssl
import subprocess
import threading
from pathlib import Path

import pytest

from instance_helpers import record_events, recorded
from kuv import wait_for


def run(cmd: str, cwd: Path) -> None:
    subprocess.run(cmd, shell=True, cwd=cwd, check=True, capture_output=True)


@pytest.fixture(scope="module")
def feed_server(tmp_path_factory):
    d = tmp_path_factory.mktemp("update-feed")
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

    handler = type("Feed", (http.server.SimpleHTTPRequestHandler,),
                   {"log_message": lambda *a: None})
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), lambda *a, **k: handler(*a, directory=str(www), **k))
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(d / "srv.crt", d / "srv.key")
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    server.dir = d
    server.www = www
    server.base = f"https://127.0.0.1:{server.server_address[1]}"
    server.pubkey = base64.b64encode((d / "key.pub").read_bytes()).decode()
    yield server
    server.shutdown()
    server.server_close()


def publish(server, name: str, content: bytes, key: str = "key") -> None:
    """The package and a feed offering it as 9.0.0 for linux-x86_64-deb, as <name>.json."""
    (server.www / name).write_bytes(content)
    run(f"minisign -S -s ../{key}.sec -m {name} -x {name}.minisig", server.www)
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
