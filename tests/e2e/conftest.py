"""Fixtures for end-to-end tests of the real program under the X server of scripts/test."""

from __future__ import annotations

import http.server
import shutil
import subprocess
import sys
import threading
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))

import peers  # noqa: E402
from nothing_ran import pytest_sessionfinish  # noqa: E402,F401
from kuv import Program, ProgramEnv, artifacts_dir, program_binary  # noqa: E402


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """A failed test keeps its programs' logs in the artifacts and says which programs had ended
    before the test was done with them (a crash reads otherwise as a window or page gone)."""
    outcome = yield
    report = outcome.get_result()
    programs = getattr(item, "kuv_programs", None)
    if report.when != "call" or not report.failed or not programs:
        return
    kept = artifacts_dir() / "e2e-logs" / item.name
    kept.mkdir(parents=True, exist_ok=True)
    lines = []
    for p in programs:  # only programs that started are listed
        if p.log_path.exists():
            shutil.copy(p.log_path, kept / p.log_path.name)
        lines.append(f"{p.log_path.name}: pid {p.pid}, {'running' if p.alive() else 'ENDED'}")
    report.sections.append(("programs", "\n".join(lines) + f"\nlogs kept in {kept}"))


@pytest.fixture
def program_env(tmp_path):
    """A private HOME/XDG_* for one program, with a recording default URL handler."""
    return ProgramEnv(tmp_path)


@pytest.fixture
def launch(request, tmp_path):
    """launch(args=None, env=None) starts the program through WebKitWebDriver; each program gets
    its own HOME unless `program_env` is given. Everything started is stopped afterwards."""
    started: list[Program] = []
    request.node.kuv_programs = started

    def start(args: list[str] | None = None, env: dict[str, str] | None = None,
              program_env: ProgramEnv | None = None) -> Program:
        n = len(started)
        penv = program_env or ProgramEnv(tmp_path / f"program{n}", env)
        p = Program(penv, args, log_name=f"program{n}")
        started.append(p)
        return p

    yield start
    for p in reversed(started):
        p.close()


@pytest.fixture
def app(launch):
    """The program, started once for the test, on its embedded page."""
    return launch()


@pytest.fixture
def service(tmp_path: Path):
    """The service double's address."""
    with peers.dev_service(tmp_path) as svc:
        yield svc.url


@pytest.fixture(scope="module")
def song(request, tmp_path_factory):
    """A tagged track with art, as the test module's `SONG` (title, artist, album, seconds) says."""
    title, artist, album, seconds = request.module.SONG
    return peers.tagged_song(tmp_path_factory.mktemp("music"), title, artist, album, seconds)


@pytest.fixture
def mpv(song):
    """mpv playing the test module's `song`."""
    with peers.mpv(song) as p:
        yield p


@pytest.fixture
def spawn_plain(tmp_path):
    """spawn_plain(args=None, program_env=None): a plain process of the program (no driver)."""
    procs: list[subprocess.Popen] = []

    def spawn(args: list[str] | None = None, program_env: ProgramEnv | None = None,
              **popen) -> subprocess.Popen:
        penv = program_env or ProgramEnv(tmp_path / f"plain{len(procs)}")
        popen.setdefault("stdout", subprocess.PIPE)
        popen.setdefault("stderr", subprocess.PIPE)
        popen.setdefault("env", penv.env)
        p = subprocess.Popen([program_binary(), *(args or [])], **popen)
        procs.append(p)
        return p

    yield spawn
    for p in procs:
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


class _Pages(http.server.BaseHTTPRequestHandler):
    pages: dict[str, bytes] = {}

    def do_GET(self):  # noqa: N802
        body = self.pages.get(self.path.split("?")[0])
        if body is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


@pytest.fixture
def http_pages():
    """A web server on 127.0.0.1: set pages with server.pages[path] = html; base in server.url."""
    handler = type("Pages", (_Pages,), {"pages": {}})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.url = f"http://127.0.0.1:{server.server_address[1]}"
    server.pages = handler.pages
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield server
    server.shutdown()
    server.server_close()
