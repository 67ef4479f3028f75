"""Live capture through the real program's commands: the test game window captured over X11 and
streamed to a real LiveKit server, checked by a subscriber in the room and by the statuses the
page receives. Pause, minimise, the game closing and coming back, stop, removal by the server,
bad connections and bad input, and a server that goes away mid-capture."""

from __future__ import annotations

import asyncio
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import threading
import time
import urllib.request
from pathlib import Path

import pytest

import livekit_subscriber as lks
from instance_helpers import record_events
from kuv import ROOT, program_binary, wait_for

BAR_LEVELS = [0, 36, 73, 109, 146, 182, 219, 255]
STATUS_KEYS = ["state", "fps", "width", "height", "message"]
REASONS = {"UnknownReason", "ClientInitiated", "DuplicateIdentity", "ServerShutdown",
           "ParticipantRemoved", "RoomDeleted", "StateMismatch", "JoinFailure", "Migration",
           "SignalClose", "RoomClosed", "UserUnavailable", "UserRejected", "SipTrunkFailure",
           "ConnectionTimeout", "MediaFailure", "AgentError"}


def need_env(name: str) -> str:
    value = os.environ.get(name)
    if not value:
        raise AssertionError(f"{name} is not set: start the peers (scripts/lib/peers.sh)")
    return value


@pytest.fixture(autouse=True)
def livekit_peer():
    for name in ("LIVEKIT_URL", "LIVEKIT_API_KEY", "LIVEKIT_API_SECRET"):
        need_env(name)


class Game:
    """The test game window, run from its own copy so that a restart is the same executable."""

    def __init__(self, folder: Path, size: str = "1280x720"):
        given = os.environ.get("KUV_TEST_GAME")
        src = Path(given) if given else Path(program_binary()).parent / "tests/fixtures/test_game"
        assert os.access(src, os.X_OK), f"test_game not built at {src}; set KUV_TEST_GAME"
        self.path = folder / "LiveGame" / "livegame.bin"
        self.path.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(src, self.path)
        self.size = size
        self.proc: subprocess.Popen | None = None
        self.hwnd = 0

    def start(self) -> int:
        self.proc = subprocess.Popen([str(self.path), "--size", self.size, "--title", "Live Game",
                                      "--fps", "30"], stdout=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 30
        line = ""
        while time.monotonic() < deadline and not line.startswith("ready "):
            if select.select([self.proc.stdout], [], [], 1)[0]:
                line = self.proc.stdout.readline()
        assert line.startswith("ready "), "the test game did not map its window"
        self.hwnd = int(line.split()[1])
        return self.hwnd

    def stop(self) -> None:
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)

    def minimise(self) -> None:
        subprocess.run(["xdotool", "windowminimize", str(self.hwnd)], check=True)

    def restore(self) -> None:
        subprocess.run(["xdotool", "windowmap", str(self.hwnd)], check=True)
        subprocess.run(["xdotool", "windowactivate", str(self.hwnd)], check=False)


@pytest.fixture
def game(tmp_path):
    g = Game(tmp_path)
    g.start()
    yield g
    g.stop()


def classify(frame) -> str:
    """"pattern" for the test game's eight bars, "black" for a black picture, else "other"."""
    from livekit import rtc

    rgba = frame.convert(rtc.VideoBufferType.RGBA)
    w, h, data = rgba.width, rgba.height, bytes(rgba.data)
    y = h // 2
    levels = []
    for bar in range(8):
        i = (y * w + int((bar + 0.5) * w / 8)) * 4
        levels.append(sum(data[i:i + 3]) / 3)
    if all(abs(got - want) <= 24 for got, want in zip(levels, BAR_LEVELS)):
        return "pattern"
    if max(levels) <= 24:
        return "black"
    return "other"


class Watcher:
    """The room's subscriber on a thread of its own; samples what each frame shows."""

    def __init__(self, room: str, player: str):
        self.events: list[dict] = []
        self.seen: list[tuple[float, str]] = []
        self._n = 0
        self.report = None

        def on_frame(ev) -> None:
            self._n += 1
            if self._n % 5 == 0:  # a sample keeps the watcher fast enough for every frame
                self.seen.append((time.monotonic(), classify(ev.frame)))

        def run() -> None:
            self.report = asyncio.run(lks.watch(room, publisher=player, until_leave=True,
                                                window=2.0, skip=0.5, timeout=240,
                                                sink=self.events.append, on_frame=on_frame))

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()
        wait_for(lambda: self.of("connected"), what="the subscriber to join")

    def of(self, kind: str) -> list[dict]:
        return [e for e in list(self.events) if e["event"] == kind]

    def state(self) -> str | None:
        got = self.of("attributes") or self.of("participant")
        return got[-1]["attributes"].get("state") if got else None

    def shows_since(self, since: float, what: str) -> bool:
        return sum(1 for t, k in list(self.seen) if t >= since and k == what) >= 3

    def join(self, timeout: float = 60) -> None:
        self.thread.join(timeout)


class Statuses:
    """The `capture-status` events the page receives, in their own key order."""

    def __init__(self, app):
        self.app = app
        record_events(app, "capture-status")

    def all(self) -> list[dict]:
        text = self.app.execute(
            "return JSON.stringify(window.__KUV_IPC__.__kuvRec"
            ".filter(m => m.event === 'capture-status').map(m => m.payload))")
        return json.loads(text)

    def of(self, state: str) -> list[dict]:
        return [s for s in self.all() if s["state"] == state]

    def since(self, n: int) -> list[dict]:
        return self.all()[n:]


def start_args(game_: Game, room: str, player: str, url: str | None = None,
               token: str | None = None) -> dict:
    return {"hwnd": game_.hwnd, "path": str(game_.path), "url": url or lks.server_url(),
            "token": token if token is not None else lks.mint_token(room, player, publish=True)}


def worker_threads(pid: int) -> int:
    """Threads of the program named after the runtime's workers: the workers, the threads a
    capture session starts from them (pump, supervisor, window capture) and some of the LiveKit
    library's, which stay once it is loaded."""
    n = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            n += (task / "comm").read_text().strip() == "kuv-worker"
        except OSError:
            pass
    return n


def participants(room: str, url: str | None = None) -> list[str]:
    from livekit import api

    async def ask() -> list[str]:
        async with api.LiveKitAPI(lks._http_url(url or lks.server_url()),
                                  need_env("LIVEKIT_API_KEY"),
                                  need_env("LIVEKIT_API_SECRET")) as lk:
            got = await lk.room.list_participants(api.ListParticipantsRequest(room=room))
            return [p.identity for p in got.participants]

    try:
        return asyncio.run(ask())
    except Exception:
        return []


def test_live_pause_minimise_game_restart_and_stop(app, game):
    room, player = "live-main", "player-live"
    statuses = Statuses(app)
    watcher = Watcher(room, player)

    assert app.answer("capture_start", start_args(game, room, player)) == {"ok": True,
                                                                           "value": None}
    track = wait_for(lambda: next((t for t in watcher.of("track") if t["width"]), None),
                     what="the track with its size")
    assert (track["name"], track["kind"], track["source"]) == ("game", "KIND_VIDEO",
                                                               "SOURCE_SCREENSHARE")
    assert track["codec"].lower() == "video/h264"
    # Frames of the game's size and picture arrive (how many a second is the benchmarks' part).
    frames = wait_for(lambda: [f for f in watcher.of("fps") if f["frames"] > 0], timeout=60,
                      what="frames at the subscriber")
    assert (frames[-1]["width"], frames[-1]["height"]) == (1280, 720)
    assert wait_for(lambda: watcher.shows_since(0, "pattern"), what="the game's picture")
    assert watcher.state() == "live"
    live = wait_for(lambda: [s for s in statuses.of("live") if s["fps"] > 0],
                    what="live statuses")
    assert live[-1] == {"state": "live", "fps": live[-1]["fps"], "width": 1280, "height": 720,
                        "message": None}
    assert all(list(s) == STATUS_KEYS for s in statuses.all())
    running = worker_threads(app.pid)

    # Pause: black frames, attribute and status "paused"; resume brings the picture back.
    assert app.answer("capture_pause", {"paused": True}) == {"ok": True, "value": None}
    paused_at = time.monotonic()
    wait_for(lambda: watcher.state() == "paused", what="attribute paused")
    wait_for(lambda: statuses.of("paused"), what="status paused")
    wait_for(lambda: watcher.shows_since(paused_at + 0.5, "black"), what="black frames")
    # A status whose whole interval was paused counts no pictures (black frames do not count).
    paused = wait_for(lambda: [s for s in statuses.of("paused") if s["fps"] == 0],
                      what="a paused status with fps 0")
    assert (paused[-1]["width"], paused[-1]["height"]) == (1280, 720)
    assert app.answer("capture_pause", {"paused": False})["ok"]
    resumed_at = time.monotonic()
    wait_for(lambda: watcher.state() == "live", what="attribute live again")
    wait_for(lambda: watcher.shows_since(resumed_at + 0.5, "pattern"), what="the picture again")

    # Minimised: away.
    game.minimise()
    wait_for(lambda: watcher.state() == "away", what="attribute away")
    wait_for(lambda: statuses.of("away"), what="status away")
    game.restore()
    wait_for(lambda: watcher.state() == "live", what="live after restoring")

    # The game closes: waiting; it starts again: live on its new window.
    game.stop()
    wait_for(lambda: watcher.state() == "waiting", what="attribute waiting")
    wait_for(lambda: statuses.of("waiting"), what="status waiting")
    game.start()  # a new process and window (X may hand out the same id again)
    n = len(statuses.all())
    back_at = time.monotonic()
    wait_for(lambda: watcher.state() == "live", what="live on the new window")
    wait_for(lambda: [s for s in statuses.since(n) if s["state"] == "live" and s["fps"] > 0],
             what="live statuses from the new window")
    wait_for(lambda: watcher.shows_since(back_at, "pattern"), what="the new window's picture")
    changes = [c["changed"]["state"] for c in watcher.of("attributes") if "state" in c["changed"]]
    assert changes == ["paused", "live", "away", "live", "waiting", "live"]

    # Stop: one "ended" with ClientInitiated, the participant leaves, the threads end. The stop
    # answers once it has joined the session's threads and its listener has ended.
    assert app.answer("capture_stop") == {"ok": True, "value": None}
    wait_for(lambda: watcher.of("left"), what="the player to leave")
    ended = wait_for(lambda: statuses.of("ended"), what="the ended status")
    wait_for(lambda: worker_threads(app.pid) <= running - 3, what="the session's threads to end")
    assert statuses.of("ended") == ended == [{"state": "ended", "fps": 0, "width": 0,
                                               "height": 0, "message": "ClientInitiated"}]
    assert statuses.all()[-1]["state"] == "ended", "no status after the stop"
    assert app.answer("capture_stop") == {"ok": True, "value": None}
    assert statuses.all()[-1]["state"] == "ended" and len(statuses.of("ended")) == 1
    watcher.join()


def test_removed_by_the_server_ends_once_and_stop_still_answers(app, game):
    room, player = "live-removed", "player-removed"
    statuses = Statuses(app)
    watcher = Watcher(room, player)
    assert app.answer("capture_start", start_args(game, room, player))["ok"]
    wait_for(lambda: statuses.of("live"), what="a live status")
    running = worker_threads(app.pid)
    lks.remove_participant(room, player)
    ended = wait_for(lambda: statuses.of("ended"), what="the ended status")
    assert ended == [{"state": "ended", "fps": 0, "width": 0, "height": 0,
                      "message": "ParticipantRemoved"}]
    # The pump and the supervisor end by themselves on the room's "ended"; nothing follows it.
    wait_for(lambda: worker_threads(app.pid) <= running - 3, what="the session's threads to end")
    assert statuses.all()[-1]["state"] == "ended", "the supervisor stopped with the session"
    assert app.answer("capture_pause", {"paused": True}) == {"ok": True, "value": None}
    assert app.answer("capture_stop") == {"ok": True, "value": None}
    # The stop answers after the session's end: anything it emitted would be here already.
    assert len(statuses.of("ended")) == 1 and statuses.all()[-1]["state"] == "ended"
    watcher.join()


def test_bad_connections_and_input_answer_texts_and_leave_nothing_running(app, game):
    room, player = "live-bad", "player-bad"
    statuses = Statuses(app)
    assert app.answer("capture_start", start_args(game, room, player))["ok"]
    wait_for(lambda: statuses.of("live"), what="a live status")
    wait_for(lambda: participants(room) == [player], what="the player in the room")
    idle_workers = worker_threads(app.pid) - 3  # without the pump, supervisor and capture

    from livekit import api
    wrong = (api.AccessToken("devkey", "not-the-secret").with_identity(player)
             .with_grants(api.VideoGrants(room_join=True, room=room)).to_jwt())
    cases = [
        ("wrong token", lks.server_url(), wrong),
        ("unreachable server", "ws://127.0.0.1:9", lks.mint_token(room, player, publish=True)),
        ("no url", "not a url", lks.mint_token(room, player, publish=True)),
        ("empty token", lks.server_url(), ""),
        ("malformed token", lks.server_url(), "abc.def"),
    ]
    for name, url, token in cases:
        r = app.answer("capture_start", start_args(game, room, player, url, token), timeout=90)
        assert r["ok"] is False, name
        assert r["value"].startswith("connect: ") and len(r["value"]) > len("connect: "), (name, r)
        if token:
            assert token not in r["value"], "the token stays out of the text"
    # The session that ran before was stopped by the first of them, and nothing new runs.
    assert len(statuses.of("ended")) == 1
    wait_for(lambda: participants(room) == [], what="the room to be empty")
    wait_for(lambda: worker_threads(app.pid) <= idle_workers, what="no session threads")
    n = len(statuses.all())
    assert app.answer("capture_stop") == {"ok": True, "value": None}
    assert statuses.since(n) == [], "the slot was empty: the stop emitted nothing"

    # A handle that is no window: the capture's text, and the joined room is left again.
    args = start_args(game, room, player)
    args["hwnd"] = 1
    r = app.answer("capture_start", args, timeout=90)
    assert r == {"ok": False, "value": "Failed to convert item to `GraphicsCaptureItem`"}
    wait_for(lambda: participants(room) == [], what="the room to be empty again")
    wait_for(lambda: worker_threads(app.pid) <= idle_workers, what="no session threads")
    # The argument rule comes first: nothing is stopped or joined.
    r = app.answer("capture_start", {**start_args(game, room, player), "hwnd": 1.5})
    assert r["ok"] is False and "hwnd" in r["value"]


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture
def own_server(tmp_path):
    """A LiveKit server of this test's own (same keys as the shared one), to be stopped by it."""
    port, tcp = free_port(), free_port()
    udp = 30000 + (port * 7 + os.getpid()) % 300 * 100
    config = tmp_path / "livekit.yaml"
    config.write_text(f"""port: {port}
bind_addresses: [127.0.0.1]
rtc:
  tcp_port: {tcp}
  port_range_start: {udp}
  port_range_end: {udp + 99}
  node_ip: 127.0.0.1
  use_external_ip: false
keys:
  {need_env("LIVEKIT_API_KEY")}: {need_env("LIVEKIT_API_SECRET")}
""")
    log = open(tmp_path / "own-livekit.log", "w")
    proc = subprocess.Popen([str(ROOT / "third_party/bin/livekit-server"), "--dev", "--config",
                             str(config)], stdout=log, stderr=subprocess.STDOUT)

    def up() -> bool:
        try:
            urllib.request.urlopen(f"http://127.0.0.1:{port}", timeout=1)
            return True
        except Exception:
            return False

    wait_for(up, timeout=30, what="the second LiveKit server")
    yield proc, f"ws://127.0.0.1:{port}"
    if proc.poll() is None:
        proc.kill()
        proc.wait(10)
    log.close()


def test_server_stopped_during_capture_ends_once_with_the_clients_reason(app, game, own_server):
    proc, url = own_server
    room, player = "live-server-gone", "player-server-gone"
    statuses = Statuses(app)
    assert app.answer("capture_start", start_args(game, room, player, url=url))["ok"]
    wait_for(lambda: [s for s in statuses.of("live") if s["fps"] > 0], what="live statuses")
    running = worker_threads(app.pid)
    # A server told to stop drains its rooms first; one that is then killed is simply gone.
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(10)
    ended = wait_for(lambda: statuses.of("ended"), timeout=120, what="the ended status")
    wait_for(lambda: worker_threads(app.pid) <= running - 3, what="the session's threads to end")
    assert statuses.of("ended") == ended and len(ended) == 1
    assert statuses.all()[-1]["state"] == "ended", "no status after the ended"
    print("ended with", ended[0]["message"])
    assert ended[0]["message"] in REASONS
    assert {k: ended[0][k] for k in ("fps", "width", "height")} == {"fps": 0, "width": 0,
                                                                   "height": 0}
    assert app.answer("capture_stop", timeout=90) == {"ok": True, "value": None}
    assert len(statuses.of("ended")) == 1


def test_sigterm_during_a_live_capture_leaves_the_room_and_the_runtime_folder(launch, program_env,
                                                                             game):
    app = launch(program_env=program_env)
    room, player = "live-sigterm", "player-sigterm"
    watcher = Watcher(room, player)
    assert app.answer("capture_start", start_args(game, room, player))["ok"]
    wait_for(lambda: watcher.state() == "live", what="the player live in the room")
    assert player in participants(room)
    runtime = Path(program_env.env["XDG_RUNTIME_DIR"])
    assert any(p.name.endswith(".sock") for p in runtime.iterdir())

    # As a logout or a service manager ends it: the program leaves the room itself, at once,
    # rather than the server dropping it once it stops hearing from it.
    os.kill(app.pid, signal.SIGTERM)
    wait_for(lambda: not app.alive(), what="the program to end")
    assert player not in participants(room)
    left = wait_for(lambda: watcher.of("left"), what="the player to leave")
    assert left[0]["reason"] == "CLIENT_INITIATED", left
    assert not any(p.name.endswith(".sock") for p in runtime.iterdir())
    watcher.join()
    wait_for(lambda: participants(room) == [], what="the room to be empty")
