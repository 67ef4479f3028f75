#!/usr/bin/env python3
"""Benchmarks of the program's start (not run by scripts/test).

- time from process start to the page's first contentful paint, over fresh starts;
- resident memory of the program and of its WebKit processes once idle;
- first paint of the dashboard served from the compiled-in table (kuv://localhost/) against the
  same dist served from disk by a local HTTP server, side by side in one program, alternating;
- per-request cost of the largest file, fetched by the page from each origin.

Needs DISPLAY (Xvfb + openbox, see scripts/lib/peers.sh). Builds the ci build's program first
(a build with KUV_AUTOMATION) unless KUV_DESKTOP names one.
  tests/bench/shell/first_paint.py [--starts N] [--rounds N] [--dist web/dist]
"""

from __future__ import annotations

import argparse
import functools
import http.server
import os
import statistics
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from kuv import Program, ProgramEnv, wait_for  # noqa: E402

from build_program import build_program  # noqa: E402

FCP_JS = """
const e = performance.getEntriesByType('paint').find(p => p.name === 'first-contentful-paint');
return e ? {origin: performance.timeOrigin, fcp: e.startTime} : null;
"""

FETCH_JS = """
const [url, n, done] = arguments;
(async () => {
  const times = [];
  for (let i = 0; i < n; i++) {
    const t0 = performance.now();
    const r = await fetch(url + '?r=' + i + '-' + Math.random(), {cache: 'no-store'});
    await r.arrayBuffer();
    times.push(performance.now() - t0);
  }
  done(times);
})().catch(e => done(String(e)));
"""


def process_start_epoch(pid: int) -> float:
    with open(f"/proc/{pid}/stat") as f:
        ticks = int(f.read().rsplit(")", 1)[1].split()[19])
    with open("/proc/stat") as f:
        btime = next(int(line.split()[1]) for line in f if line.startswith("btime"))
    return btime + ticks / os.sysconf("SC_CLK_TCK")


def descendants(pid: int) -> list[int]:
    children: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
            children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def rss_kib(pid: int) -> tuple[str, int]:
    name, rss = "?", 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Name:"):
                name = line.split()[1]
            elif line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return name, rss


def fcp(app: Program, timeout: float = 60) -> dict:
    return wait_for(lambda: app.execute(FCP_JS), timeout=timeout, what="first paint")


class _Quiet(http.server.SimpleHTTPRequestHandler):
    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, *args):
        pass

    def handle(self):
        # A navigation away cancels requests still in flight.
        try:
            super().handle()
        except (BrokenPipeError, ConnectionResetError):
            pass


def serve_dir(directory: Path) -> http.server.ThreadingHTTPServer:
    handler = functools.partial(_Quiet, directory=str(directory))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def ms(values: list[float]) -> str:
    return (f"median {statistics.median(values):7.1f} ms  min {min(values):7.1f}  "
            f"max {max(values):7.1f}  (n={len(values)})")


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--starts", type=int, default=5)
    ap.add_argument("--rounds", type=int, default=10)
    ap.add_argument("--fetches", type=int, default=20)
    ap.add_argument("--dist", default=str(ROOT / "web" / "dist"))
    ap.add_argument("--idle", type=float, default=10.0)
    args = ap.parse_args()
    build_program()
    work = Path(tempfile.mkdtemp(prefix="kuv-bench-"))

    # 1. Fresh starts: process start -> first contentful paint.
    start_to_paint = []
    for i in range(args.starts):
        app = Program(ProgramEnv(work / f"start{i}"), log_name="bench")
        try:
            p = fcp(app)
            start_to_paint.append(p["origin"] + p["fcp"] - process_start_epoch(app.pid) * 1000)
            if i == args.starts - 1:
                # 2. Idle memory of the last one.
                time.sleep(args.idle)
                procs = [rss_kib(pid) for pid in descendants(app.pid)]
        finally:
            app.close()
    print(f"process start -> first paint:      {ms(start_to_paint)}")
    print(f"resident memory after {args.idle:.0f} s idle:")
    for name, rss in procs:
        print(f"  {name:<24} {rss / 1024:8.1f} MiB")
    print(f"  {'total':<24} {sum(r for _, r in procs) / 1024:8.1f} MiB")

    # 3. Table against disk, alternating in one program.
    dist = Path(args.dist)
    largest = max((p for p in dist.rglob("*") if p.is_file()), key=lambda p: p.stat().st_size)
    largest_path = "/" + largest.relative_to(dist).as_posix()
    server = serve_dir(dist)
    disk_url = f"http://127.0.0.1:{server.server_address[1]}/"
    table_paint, disk_paint = [], []
    app = Program(ProgramEnv(work / "side"), log_name="bench")
    try:
        fcp(app)
        for _ in range(args.rounds):
            for url, sink in (("kuv://localhost/", table_paint), (disk_url, disk_paint)):
                app.session.navigate(url)
                wait_for(lambda: app.execute("return location.href").startswith(url),
                         what="the navigation")
                sink.append(fcp(app)["fcp"])
        print(f"navigation -> first paint, table:  {ms(table_paint)}")
        print(f"navigation -> first paint, disk:   {ms(disk_paint)}")
        ratio = statistics.median(table_paint) / statistics.median(disk_paint)
        print(f"table / disk (medians):            {ratio:.3f}")

        # 4. Per request, the largest file, fetched by the page from its own origin.
        print(f"largest file {largest_path} ({largest.stat().st_size} bytes), fetch + read:")
        for url in ("kuv://localhost/", disk_url):
            app.session.navigate(url)
            wait_for(lambda: app.execute("return location.href").startswith(url),
                     what="the navigation")
            fcp(app)
            times = app.session.execute_async(FETCH_JS, largest_path, args.fetches, timeout=120)
            if isinstance(times, str):
                print(f"  {url:<28} failed: {times}")
            else:
                print(f"  {url:<28} {ms(times[1:])}")
    finally:
        app.close()
        server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
