"""The measuring half of tests/bench/capture/live; run it through that script."""

from __future__ import annotations

import asyncio
import ctypes
import json
import os
import select
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import livekit_subscriber as lks  # noqa: E402
from kuv import Program, ProgramEnv, wait_for  # noqa: E402

ROOM, PLAYER = "bench-live", "bench-player"
FPS = 30


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


def counter_from_row(value_at, width: int) -> int:
    """The test game's counter: 32 cells across the top rows, bit 31 first, white = 1."""
    n = 0
    for k in range(32):
        n = (n << 1) | (value_at(int((k + 0.5) * width / 32)) > 128)
    return n


def draw_schedule(hwnd: int, width: int, seconds: float = 3.0) -> float:
    """When the game drew its counter 0, on the monotonic clock: read its window directly and
    fast for a few seconds and fit counter changes to the game's fixed 30 Hz schedule."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XGetImage.restype = ctypes.POINTER(XImage)
    x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                            ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x.XFree.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(os.environ["DISPLAY"].encode())
    anchors, last = [], None
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        img = x.XGetImage(dpy, hwnd, 0, 8, width, 1, 0xFFFFFFFF, 2)  # ZPixmap, row 8
        t = time.monotonic()
        if img:
            row = img.contents.data
            n = counter_from_row(lambda px: row[px * 4 + 1], width)  # green of BGRX
            x.XFree(ctypes.cast(img.contents.data, ctypes.c_void_p))
            x.XFree(ctypes.cast(img, ctypes.c_void_p))
            if last is not None and n == last + 1:
                anchors.append(t - n / FPS)
            last = n
        time.sleep(0.001)
    assert anchors, "could not read the game's counter"
    return min(anchors)  # the earliest observation is closest to the draw itself


def proc_cpu_seconds(pid: int) -> float:
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_mib(pid: int) -> float:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


def main() -> None:
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 60.0
    tmp = Path(tempfile.mkdtemp(prefix="kuv-live-bench-"))
    game = subprocess.Popen([str(Path(os.environ["KUV_DESKTOP"]).parent /
                                 "tests/fixtures/test_game"),
                             "--size", "1920x1080", "--undecorated", "--fps", str(FPS)],
                            stdout=subprocess.PIPE, text=True)
    line = ""
    while not line.startswith("ready "):
        assert select.select([game.stdout], [], [], 30)[0], "the game did not start"
        line = game.stdout.readline()
    hwnd = int(line.split()[1])
    app = Program(ProgramEnv(tmp))
    try:
        arrivals: list[tuple[float, int]] = []

        def on_frame(ev) -> None:
            t = time.monotonic()
            from livekit import rtc
            f = ev.frame if ev.frame.type == rtc.VideoBufferType.I420 else \
                ev.frame.convert(rtc.VideoBufferType.I420)
            data, w = f.data, f.width
            row = 8 * f.height // 1080 * w  # row 8 of the full-size picture
            arrivals.append((t, counter_from_row(lambda px: data[row + px], w)))

        result: dict = {}

        def watch() -> None:
            result["report"] = asyncio.run(lks.watch(
                ROOM, publisher=PLAYER, until_leave=True, window=10.0, skip=2.0,
                timeout=seconds + 60, sink=lambda e: None, on_frame=on_frame))

        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        time.sleep(2)
        r = app.answer("capture_start", {"hwnd": hwnd, "path": "/bench/test_game",
                                         "url": lks.server_url(),
                                         "token": lks.mint_token(ROOM, PLAYER, publish=True)})
        assert r == {"ok": True, "value": None}, r
        wait_for(lambda: arrivals, what="the first frame")
        anchor = draw_schedule(hwnd, 1920)
        time.sleep(2)
        cpu0, t0 = proc_cpu_seconds(app.pid), time.monotonic()
        start_index = len(arrivals)
        peak = 0.0
        while time.monotonic() - t0 < seconds:
            peak = max(peak, rss_mib(app.pid))
            time.sleep(1)
        cpu, wall, rss = proc_cpu_seconds(app.pid) - cpu0, time.monotonic() - t0, rss_mib(app.pid)
        window = arrivals[start_index:]
        assert app.answer("capture_stop")["ok"]
        watcher.join(60)

        # The first arrival of each counter value is that frame's arrival.
        first_seen: dict[int, float] = {}
        for t, n in window:
            first_seen.setdefault(n, t)
        delays = sorted((t - (anchor + n / FPS)) * 1000 for n, t in first_seen.items())
        fps_windows = [f["fps"] for f in result.get("report", {}).get("fps", [])]
        print(json.dumps({
            "seconds": round(wall, 1),
            "received_fps": round(len(window) / wall, 2),
            "distinct_game_frames_per_second": round(len(first_seen) / wall, 2),
            "subscriber_fps_windows": fps_windows,
            "delay_ms": {"median": round(statistics.median(delays), 1),
                         "p95": round(delays[int(len(delays) * 0.95)], 1),
                         "max": round(delays[-1], 1), "min": round(delays[0], 1)},
            "program_cpu_seconds": round(cpu, 2),
            "program_cpu_percent_of_one_core": round(100 * cpu / wall, 1),
            "program_rss_mib": round(rss, 1), "program_peak_rss_mib": round(peak, 1),
        }, indent=None))
    finally:
        app.close()
        game.terminate()
        game.wait(10)


if __name__ == "__main__":
    main()
