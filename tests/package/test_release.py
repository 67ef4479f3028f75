"""The release road on this machine: scripts/package builds an older and a newer version signed
by a test key; the older package is installed with dpkg and started from its menu entry; its
updater finds the newer one in a local HTTPS feed (a test authority trusted through
SSL_CERT_FILE), verifies it and has apt-get install it. A package whose signature does not
verify is refused. Needs root for dpkg, and the X server and session bus of scripts/test."""

from __future__ import annotations

import json
import os
import signal
import subprocess
from pathlib import Path

import pytest

from kuv import ROOT, ProgramEnv, artifacts_dir, wait_for
from test_updater import start_feed_server

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="installs packages: needs root")

PACKAGE = "kuv-desktop"
MENU_ENTRY = Path("/usr/share/applications/kuv-desktop.desktop")
PROGRAM = "/usr/lib/kuv-desktop/kuv-desktop"
ATSPI = Path(__file__).with_name("atspi.py")


def installed_version() -> str | None:
    r = subprocess.run(["dpkg-query", "-W", "-f=${Status} ${Version}", PACKAGE],
                       capture_output=True, text=True)
    if r.returncode or not r.stdout.startswith("install ok installed"):
        return None
    return r.stdout.split()[-1]


@pytest.fixture(scope="module")
def release(tmp_path_factory):
    """The feed server with both releases: the older package in .old; the newer one, its
    signature and its feed in www/downloads (the feed's own folder), the feed's text in .feed."""
    if installed_version():
        pytest.fail(f"{PACKAGE} is installed on this machine; the test installs and removes its own")
    server = start_feed_server(tmp_path_factory.mktemp("release"))
    d = server.dir
    host = server.base.removeprefix("https://")
    log = artifacts_dir() / "package-build.log"
    with log.open("w") as out:
        for version, dest in (("1.0.0", d / "old"), ("2.0.0", server.www / "downloads")):
            subprocess.run([ROOT / "scripts" / "package", "--key", d / "key.sec",
                            "--public-key", d / "key.pub", "--version", version, "--out", dest,
                            "--build-dir", ROOT / "build" / "package-test",
                            f"-DKUV_DASHBOARD_HOST={host}"],
                           check=True, stdout=out, stderr=subprocess.STDOUT, timeout=1800)
    server.old = d / "old" / "kuv-desktop_1.0.0_amd64.deb"
    server.downloads = server.www / "downloads"
    server.feed = json.loads((server.downloads / "latest.json").read_text())
    yield server
    server.shutdown()
    server.server_close()


def offer(release, entry: dict) -> None:
    """The feed offers `entry` for this system's package kind; the two-part key next to it
    points nowhere, so only a program that knows it came as a .deb gets the package."""
    feed = dict(release.feed, platforms={
        "linux-x86_64": {"url": f"{release.base}/downloads/missing.deb",
                         "signature": entry["signature"]},
        "linux-x86_64-deb": entry,
    })
    (release.downloads / "latest.json").write_text(json.dumps(feed))


@pytest.fixture
def installed(release):
    """The older package, installed; removed again whatever the test did."""
    r = subprocess.run(["dpkg", "-i", release.old], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, f"dpkg -i: {r.returncode}\n{r.stdout}{r.stderr}"
    started: list[int] = []
    yield started
    for pid in started:
        stop(pid)
    subprocess.run(["dpkg", "--purge", PACKAGE], check=True, capture_output=True, timeout=300)
    assert installed_version() is None


def running(pid: int) -> bool:
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def stop(pid: int) -> None:
    if running(pid):
        os.kill(pid, signal.SIGTERM)
        wait_for(lambda: not running(pid), timeout=60, what=f"program {pid} to end")


def programs_of(penv: ProgramEnv) -> set[int]:
    """The installed program's processes with this environment's HOME."""
    home = f"HOME={penv.home}\0".encode()
    found = set()
    for p in Path("/proc").iterdir():
        if not p.name.isdigit():
            continue
        try:
            exe = os.readlink(p / "exe")
            env = (p / "environ").read_bytes()
        except OSError:
            continue
        if exe.startswith(PROGRAM) and (b"\0" + home in env or env.startswith(home)):
            found.add(int(p.name))
    return {pid for pid in found if running(pid)}


def start_from_menu(penv: ProgramEnv, started: list[int]) -> int:
    with (artifacts_dir() / "package-program.log").open("a") as log:
        subprocess.run(["gio", "launch", str(MENU_ENTRY)], env=penv.env, check=True,
                       stdout=log, stderr=subprocess.STDOUT, timeout=60)
    pid = wait_for(lambda: next(iter(programs_of(penv) - set(started)), None), timeout=60,
                   what="the program started from its menu entry")
    started.append(pid)
    return pid


def names(pid: int, penv: ProgramEnv) -> list[str]:
    r = subprocess.run(["/usr/bin/python3", ATSPI, str(pid), "names"], env=penv.env,
                       capture_output=True, text=True, timeout=60)
    return r.stdout.splitlines() if r.returncode == 0 else []


def press(pid: int, button: str, penv: ProgramEnv) -> bool:
    return subprocess.run(["/usr/bin/python3", ATSPI, str(pid), "press", button], env=penv.env,
                          capture_output=True, timeout=60).returncode == 0


def user_env(tmp_path: Path, release) -> ProgramEnv:
    return ProgramEnv(tmp_path, {"SSL_CERT_FILE": str(release.dir / "ca.crt")})


def test_a_package_whose_signature_fails_is_not_installed(installed, release, tmp_path):
    entry = release.feed["platforms"]["linux-x86_64-deb"]
    good = release.downloads / Path(entry["url"]).name
    tampered = bytearray(good.read_bytes())
    tampered[-100] ^= 0x01
    (release.downloads / "tampered.deb").write_bytes(tampered)
    offer(release, dict(entry, url=f"{release.base}/downloads/tampered.deb"))

    penv = user_env(tmp_path, release)
    pid = start_from_menu(penv, installed)
    wait_for(lambda: press(pid, "Install", penv), timeout=120,
             what="the update banner's Install button")
    failure = wait_for(lambda: [n for n in names(pid, penv) if "The update failed" in n],
                       timeout=120, what="the banner to report the failure")
    assert "rejected" in failure[0], failure
    assert installed_version() == "1.0.0"
    assert running(pid)
    updates = Path(penv.env["XDG_CACHE_HOME"]) / "vaz.uvuvov.ozeriza" / "updates"
    assert list(updates.iterdir()) == []


def test_the_installed_program_updates_itself_to_the_newer_package(installed, release, tmp_path):
    offer(release, release.feed["platforms"]["linux-x86_64-deb"])
    penv = user_env(tmp_path, release)
    # Before its first start the program handles vedozi: links through its menu entry.
    handler = subprocess.run(["gio", "mime", "x-scheme-handler/vedozi"], env=penv.env,
                             capture_output=True, text=True, check=True)
    assert "kuv-desktop.desktop" in handler.stdout, handler.stdout
    pid = start_from_menu(penv, installed)
    wait_for(lambda: press(pid, "Install", penv), timeout=120,
             what="the update banner's Install button")
    # apt-get replaces the package, then the program ends.
    wait_for(lambda: installed_version() == "2.0.0", timeout=300, what="version 2.0.0 installed")
    wait_for(lambda: not running(pid), timeout=120, what="the program to end after the install")
    verify = subprocess.run(["dpkg", "--verify", PACKAGE], capture_output=True, text=True)
    assert verify.returncode == 0 and verify.stdout == "", verify.stdout

    # The per-user entry that the program wrote for its links leaves the menu entry alone.
    assert (Path(penv.env["XDG_DATA_HOME"]) / "applications" / "vaz.uvuvov.ozeriza.desktop").exists()
    shown = subprocess.run(
        ["/usr/bin/python3", "-c", "from gi.repository import Gio; "
         "print(Gio.DesktopAppInfo.new('kuv-desktop.desktop').should_show())"],
        env=penv.env, capture_output=True, text=True, check=True)
    assert shown.stdout.strip() == "True"

    # The new version starts from the menu and runs the installed file.
    pid = start_from_menu(penv, installed)
    wait_for(lambda: "Sign in to KUV Bot" in names(pid, penv), timeout=120,
             what="the new version's page")
    assert os.readlink(f"/proc/{pid}/exe") == PROGRAM


def test_lintian_finds_no_errors(release):
    r = subprocess.run(["lintian", "--fail-on", "error", release.old],
                       capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stdout + r.stderr
