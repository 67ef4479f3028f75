"""The studio viewer's native room under load (see tests/bench/capture/viewer): publishers of
1920x1080 30 fps screen shares in one room, the organiser's program on /game-capture watching
them. In the page, a script reads the frame counter of every tile's canvas on each animation
frame: painted frames per second and the delay from a frame's capture to its paint. The
program's CPU time and memory (its process and WebKit's, which paint and receive) over the same
window, for each number of feeds."""

from __future__ import annotations

import asyncio
import json
import os
import statistics
import sys
import tempfile
import threading
import time
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "e2e"))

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


def measure(app: Program, control, feeds: int, seconds: float) -> dict:
    studio = control("GET", "/_control/capture-studio")
    session = [s for s in studio["sessions"] if s["name"] == f"Bench {feeds}"][0]
    players = Publishers(session["room"], feeds)
    assert players.ready.wait(120), "the publishers did not join"
    try:
        wait_for(lambda: app.execute(
            "return document.querySelectorAll('[data-testid=feed-tile] canvas').length") == feeds,
            timeout=120, what=f"{feeds} tiles drawing")
        time.sleep(3)  # past the first pictures
        frames_js = ("return [...document.querySelectorAll('[data-testid=feed-tile] canvas')]"
                     ".map(c => c.framesDrawn || 0)")
        pids = tree(app.pid)
        frames0 = app.execute(frames_js)
        cpu0, t0, peak = cpu_seconds(pids), time.monotonic(), 0.0
        n0 = len(players.captured)
        while time.monotonic() - t0 < seconds:
            peak = max(peak, rss_mib(pids))
            time.sleep(1)
        cpu1, wall = cpu_seconds(pids), time.monotonic() - t0
        frames = [b - a for a, b in zip(frames0, app.execute(frames_js))]
        published = (len(players.captured) - n0) / wall
        per_process = {k: round(100 * (v - cpu0.get(k, 0)) / wall, 1) for k, v in cpu1.items()}
        cpu = sum(cpu1.values()) - sum(cpu0.values())
        # Then the delay, apart: reading the counters back costs the page time of its own.
        app.execute(WATCH_JS)
        t1 = time.monotonic()
        time.sleep(min(seconds, 10))
        seen_wall = time.monotonic() - t1
        seen = app.execute("const s = window.__benchSeen; window.__benchSeen = null; return s;")
        tile = app.execute("const c = document.querySelector('[data-testid=feed-tile] canvas');"
                           "return [c.width, c.height]")
    finally:
        players.close()
    delays = []
    for counters in seen.values():
        delays += [t - players.captured[int(n)] for n, t in counters.items()
                   if int(n) in players.captured]
    delays.sort()
    return {
        "feeds": feeds,
        "tile_canvas": tile,
        "seconds": round(wall, 1),
        "published_fps": round(published, 1),
        "painted_fps_per_tile": [round(f / wall, 1) for f in frames],
        "distinct_frames_per_second_while_reading_back": [
            round(len(c) / seen_wall, 1) for c in seen.values()],
        "capture_to_paint_ms": {"median": round(statistics.median(delays), 1),
                                "p95": round(delays[int(len(delays) * 0.95)], 1),
                                "max": round(delays[-1], 1)},
        "program_cpu_percent_of_one_core": round(100 * cpu / wall, 1),
        "program_cpu_percent_per_feed": round(100 * cpu / wall / feeds, 1),
        "cpu_percent_by_process": per_process,
        "program_rss_mib": round(rss_mib(pids), 1),
        "program_peak_rss_mib": round(peak, 1),
    }


def main() -> None:
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 30.0
    tmp = Path(tempfile.mkdtemp(prefix="kuv-viewer-bench-"))
    with peers.dev_service(tmp) as svc:
        app = Program(ProgramEnv(tmp / "organiser"))
        try:
            results = []
            for feeds in (1, 4):
                req = urllib.request.Request(
                    f"{svc.url}/guilds/{GUILD}/capture-sessions", method="POST",
                    data=json.dumps({"name": f"Bench {feeds}"}).encode(),
                    headers={"Authorization": "Bearer dev-token",
                             "Content-Type": "application/json"})
                urllib.request.urlopen(req).close()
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
                results.append(measure(app, svc.control, feeds, seconds))
                print(json.dumps(results[-1]), flush=True)
        finally:
            app.close()


if __name__ == "__main__":
    main()
