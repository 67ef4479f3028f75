"""The studio viewer's native room under load (see tests/bench/capture/viewer): publishers of
1920x1080 30 fps screen shares in one room, the organiser's program on /game-capture watching
them. In the page, a script reads the frame counter of every tile's canvas on each animation
frame: painted frames per second and the delay from a frame's capture to its paint. The
program's CPU time and memory (its process and WebKit's, which paint and receive) over the same
window, for each number of feeds. Side by side, in the same window, the same page in Chromium
watches the same feeds through livekit-client (frames presented by each tile's video)."""

from __future__ import annotations

import asyncio
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
from pathlib import Path

HERE = Path(__file__).resolve().parent
DIST = Path(os.environ.get("KUV_PAGE_DIST", HERE.parents[2] / "web" / "dist"))
sys.path.insert(0, str(HERE.parents[1] / "e2e"))

import peers  # noqa: E402
from kuv import Program, ProgramEnv, wait_for  # noqa: E402
from livekit_publisher import BAR_LEVELS  # noqa: E402

FPS = 30
WIDTH, HEIGHT = 1920, 1080
GUILD = "200000000000000001"
COUNTER_ROWS = 16

# Per tile: the counters first seen, with the page's wall-clock time of the animation frame.
WATCH_JS = """
window.__benchSeen = {};
const tick = () => {
  const now = performance.timeOrigin + performance.now();
  for (const c of document.querySelectorAll('[data-testid=feed-tile] canvas')) {
    if (c.width < 64) continue;
    const id = c.closest('[data-identity]').dataset.identity;
    const row = c.getContext('2d', {willReadFrequently: true})
      .getImageData(0, Math.floor(8 * c.height / %(h)d), c.width, 1).data;
    let n = 0;
    for (let k = 0; k < 32; k++) {
      n = n * 2 + (row[Math.floor((k + 0.5) * c.width / 32) * 4 + 1] > 128 ? 1 : 0);
    }
    const seen = (window.__benchSeen[id] = window.__benchSeen[id] || {});
    if (!(n in seen)) seen[n] = now;
  }
  if (window.__benchSeen) requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
""" % {"h": HEIGHT}


def counter_frame(n: int, base: bytes) -> bytes:
    """The bars with frame number n in 32 cells across the top rows (bit 31 first, white = 1)."""
    cell = WIDTH // 32
    row = bytearray()
    for k in range(32):
        level = 255 if (n >> (31 - k)) & 1 else 0
        row += bytes((level, level, level, 255)) * cell
    return bytes(row) * COUNTER_ROWS + base[COUNTER_ROWS * WIDTH * 4:]


class Publishers:
    """N players publishing H.264 screen shares of the counter picture on one event loop."""

    def __init__(self, room: str, count: int):
        self.room, self.count = room, count
        self.captured: dict[int, float] = {}  # frame number → wall-clock ms of its capture
        self.loop = asyncio.new_event_loop()
        self.ready = threading.Event()
        self.thread = threading.Thread(target=self.loop.run_until_complete, args=(self._run(),),
                                       daemon=True)
        self.stop = False
        self.thread.start()

    async def _run(self) -> None:
        from livekit import api, rtc
        from livekit_subscriber import _env

        base = bytearray()
        for x in range(WIDTH):
            level = BAR_LEVELS[min(7, x * 8 // WIDTH)]
            base += bytes((level, level, level, 255))
        base = bytes(base) * HEIGHT
        rooms, sources = [], []
        for i in range(self.count):
            token = (api.AccessToken(_env("LIVEKIT_API_KEY"), _env("LIVEKIT_API_SECRET"))
                     .with_identity(f"player:{i + 1}").with_name(f"Player {i + 1}")
                     .with_metadata(json.dumps({"source": "app"}))
                     .with_grants(api.VideoGrants(room_join=True, room=self.room,
                                                  can_publish=True, can_subscribe=False))
                     .to_jwt())
            room = rtc.Room()
            await room.connect(_env("LIVEKIT_URL"), token, rtc.RoomOptions(auto_subscribe=False))
            source = rtc.VideoSource(WIDTH, HEIGHT, is_screencast=True)
            track = rtc.LocalVideoTrack.create_video_track("game", source)
            await room.local_participant.publish_track(track, rtc.TrackPublishOptions(
                source=rtc.TrackSource.SOURCE_SCREENSHARE, video_codec=rtc.VideoCodec.H264,
                simulcast=False,
                video_encoding=rtc.VideoEncoding(max_bitrate=6_000_000, max_framerate=FPS)))
            rooms.append(room)
            sources.append(source)
        self.ready.set()
        start = time.time()
        n = 0
        while not self.stop:
            frame = rtc.VideoFrame(WIDTH, HEIGHT, rtc.VideoBufferType.RGBA, counter_frame(n, base))
            self.captured[n] = time.time() * 1000
            for s in sources:
                s.capture_frame(frame)
            n += 1
            # A late frame is not made up for: the counter goes on from now.
            await asyncio.sleep(max(0.0, start + n / FPS - time.time()))
        for room in rooms:
            await room.disconnect()

    def close(self) -> None:
        self.stop = True
        self.thread.join(30)


def tree(pid: int) -> list[int]:
    """The process and its descendants (WebKit's web and network processes)."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            children = Path(f"/proc/{p}/task/{p}/children").read_text().split()
        except OSError:
            children = []
        todo += [int(c) for c in children]
    return out


def cpu_seconds(pids: list[int]) -> dict[str, float]:
    """CPU seconds per process name."""
    out: dict[str, float] = {}
    for p in pids:
        try:
            name, rest = Path(f"/proc/{p}/stat").read_text().split(" (", 1)[1].rsplit(")", 1)
            fields = rest.split()
            out[name] = out.get(name, 0) + (int(fields[11]) + int(fields[12])) / \
                os.sysconf("SC_CLK_TCK")
        except OSError:
            pass
    return out


def rss_mib(pids: list[int]) -> float:
    total = 0
    for p in pids:
        try:
            for line in Path(f"/proc/{p}/status").read_text().splitlines():
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


class ChromiumViewer:
    """The same page in Chromium (chromium_viewer.mjs), watching the feeds with livekit-client."""

    def __init__(self, port: int, service: str, session: str, feeds: int):
        options = {"dist": str(DIST), "port": port, "service": service, "guild": GUILD,
                   "session": session, "feeds": feeds}
        self.proc = subprocess.Popen(["node", str(HERE / "chromium_viewer.mjs"), json.dumps(options)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready = self._answer()
        assert ready.get("ready"), f"Chromium did not show the feeds: {ready}"

    def _answer(self) -> dict:
        line = self.proc.stdout.readline()
        assert line, "the Chromium viewer ended"
        return json.loads(line)

    def ask(self, command: str) -> None:
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def result(self) -> dict:
        return self._answer()

    def pids(self) -> list[int]:
        return tree(self.proc.pid)

    def close(self) -> None:
        if self.proc.poll() is None:
            try:
                self.ask("quit")
                self.proc.wait(30)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def delays_ms(seen: dict, captured: dict[int, float]) -> dict:
    delays = sorted(t - captured[int(n)] for counters in seen.values()
                    for n, t in counters.items() if int(n) in captured)
    return {"median": round(statistics.median(delays), 1),
            "p95": round(delays[int(len(delays) * 0.95)], 1), "max": round(delays[-1], 1)}


def usage(pids: list[int], cpu0: dict[str, float], cpu1: dict[str, float], wall: float,
          feeds: int, peak: float) -> dict:
    """CPU over the window and memory now (so while the feeds still show)."""
    cpu = sum(cpu1.values()) - sum(cpu0.values())
    return {
        "cpu_percent_of_one_core": round(100 * cpu / wall, 1),
        "cpu_percent_per_feed": round(100 * cpu / wall / feeds, 1),
        "cpu_percent_by_process": {k: round(100 * (v - cpu0.get(k, 0)) / wall, 1)
                                   for k, v in cpu1.items()},
        "rss_mib": round(rss_mib(pids), 1),
        "peak_rss_mib": round(peak, 1),
    }


def measure(apps: dict[str, Program], svc, chromium_port: int, feeds: int,
            seconds: float) -> dict:
    name = f"Bench {feeds}"
    studio = svc.control("GET", "/_control/capture-studio")
    session = [s for s in studio["sessions"] if s["name"] == name][0]
    players = Publishers(session["room"], feeds)
    assert players.ready.wait(120), "the publishers did not join"
    browser = None
    try:
        for label, app in apps.items():
            wait_for(lambda: app.execute(
                "return document.querySelectorAll('[data-testid=feed-tile] canvas').length")
                == feeds, timeout=120, what=f"{feeds} tiles drawing in {label}")
        browser = ChromiumViewer(chromium_port, svc.url, name, feeds)
        time.sleep(3)  # past the first pictures
        frames_js = ("return [...document.querySelectorAll('[data-testid=feed-tile] canvas')]"
                     ".map(c => c.framesDrawn || 0)")
        native_pids = {label: tree(app.pid) for label, app in apps.items()}
        chromium_pids = browser.pids()
        frames0 = {label: app.execute(frames_js) for label, app in apps.items()}
        n0 = len(players.captured)
        native0 = {label: cpu_seconds(pids) for label, pids in native_pids.items()}
        chromium0 = cpu_seconds(chromium_pids)
        t0, chromium_peak = time.monotonic(), 0.0
        native_peak = {label: 0.0 for label in apps}
        browser.ask(f"count {seconds}")
        while time.monotonic() - t0 < seconds:
            for label, pids in native_pids.items():
                native_peak[label] = max(native_peak[label], rss_mib(pids))
            chromium_peak = max(chromium_peak, rss_mib(chromium_pids))
            time.sleep(1)
        native1 = {label: cpu_seconds(pids) for label, pids in native_pids.items()}
        chromium1 = cpu_seconds(chromium_pids)
        wall = time.monotonic() - t0
        native_use = {label: usage(native_pids[label], native0[label], native1[label], wall,
                                   feeds, native_peak[label]) for label in apps}
        chromium_use = usage(chromium_pids, chromium0, chromium1, wall, feeds, chromium_peak)
        frames = {label: [b - a for a, b in zip(frames0[label], app.execute(frames_js))]
                  for label, app in apps.items()}
        chromium_frames = browser.result()["frames"]
        published = (len(players.captured) - n0) / wall
        # Then the delay, apart: reading the counters back costs the pages time of their own.
        watch = min(seconds, 10)
        for app in apps.values():
            app.execute(WATCH_JS)
        browser.ask(f"watch {watch}")
        t1 = time.monotonic()
        time.sleep(watch)
        seen_wall = time.monotonic() - t1
        seen = {label: app.execute(
            "const s = window.__benchSeen; window.__benchSeen = null; return s;")
            for label, app in apps.items()}
        chromium_seen = browser.result()["seen"]
        tile = {label: app.execute(
            "const c = document.querySelector('[data-testid=feed-tile] canvas');"
            "return [c.width, c.height]") for label, app in apps.items()}
    finally:
        if browser:
            browser.close()
        players.close()
    out = {"feeds": feeds, "seconds": round(wall, 1), "published_fps": round(published, 1)}
    for label in apps:
        out[label] = {
            "tile_canvas": tile[label],
            "painted_fps_per_tile": [round(f / wall, 1) for f in frames[label]],
            "distinct_frames_per_second_while_reading_back": [
                round(len(c) / seen_wall, 1) for c in seen[label].values()],
            "capture_to_paint_ms": delays_ms(seen[label], players.captured),
            **native_use[label],
        }
    out["chromium"] = {
        "presented_fps_per_tile": [round(f / wall, 1) for f in chromium_frames],
        "distinct_frames_per_second_while_reading_back": [
            round(len(c) / seen_wall, 1) for c in chromium_seen.values()],
        "capture_to_present_ms": delays_ms(chromium_seen, players.captured),
        **chromium_use,
    }
    out["loadavg"] = Path("/proc/loadavg").read_text().split()[:3]
    return out


def start_program(base: Path, binary: str) -> Program:
    saved = os.environ.get("KUV_DESKTOP")
    os.environ["KUV_DESKTOP"] = binary
    try:
        return Program(ProgramEnv(base))
    finally:
        if saved is None:
            del os.environ["KUV_DESKTOP"]
        else:
            os.environ["KUV_DESKTOP"] = saved


def main() -> None:
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 30.0
    tmp = Path(tempfile.mkdtemp(prefix="kuv-viewer-bench-"))
    chromium_port = free_port()
    with peers.dev_service(tmp, allow_origins=(f"http://127.0.0.1:{chromium_port}",)) as svc:
        apps: dict[str, Program] = {}
        try:
            apps["native"] = Program(ProgramEnv(tmp / "organiser"))
            # Another build watching the same feeds at the same time: before and after in one run.
            if baseline := os.environ.get("KUV_DESKTOP_BASELINE"):
                apps["baseline"] = start_program(tmp / "baseline", baseline)
            for feeds in (1, 4):
                req = urllib.request.Request(
                    f"{svc.url}/guilds/{GUILD}/capture-sessions", method="POST",
                    data=json.dumps({"name": f"Bench {feeds}"}).encode(),
                    headers={"Authorization": "Bearer dev-token",
                             "Content-Type": "application/json"})
                urllib.request.urlopen(req).close()
                for app in apps.values():
                    app.execute("localStorage.clear();"
                                "localStorage.setItem('kuv_desktop_api_url', arguments[0]);"
                                "localStorage.setItem('kuv_desktop_session_token', 'dev-token');"
                                "localStorage.setItem('kuv_desktop_selected_guild', arguments[1]);"
                                "location.hash = '#/game-capture'; location.reload()",
                                svc.url, GUILD)
                    wait_for(lambda: app.execute(
                        "const b = [...document.querySelectorAll('[data-testid=session-button]')]"
                        ".find(b => b.textContent.includes(arguments[0]));"
                        "if (!b) return false; b.click(); return true", f"Bench {feeds}"),
                        timeout=60, what="the session")
                print(json.dumps(measure(apps, svc, chromium_port, feeds, seconds)), flush=True)
        finally:
            for app in apps.values():
                app.close()


if __name__ == "__main__":
    main()
