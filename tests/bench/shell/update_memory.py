#!/usr/bin/env python3
"""Memory of the real program while it downloads and verifies a large update (not run by
scripts/test): resident, anonymous and file-backed memory before and at the peak, for a
package signed prehashed ("ED"), the same signed in the legacy form ("Ed"), the same with a
signature of another file (rejected after the download), and one that announces more than the
512 MiB cap.

Needs DISPLAY (Xvfb + openbox, see scripts/lib/peers.sh). Builds the ci build's program first
(a build with KUV_AUTOMATION) unless KUV_DESKTOP names one.
  tests/bench/shell/update_memory.py [--mib 480]
"""

from __future__ import annotations

import argparse
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from kuv import Program, ProgramEnv  # noqa: E402
from test_updater import publish, start_feed_server, updater_env  # noqa: E402

from build_program import build_program  # noqa: E402

FIELDS = ("VmRSS", "RssAnon", "RssFile")


def memory_kib(pid: int) -> dict[str, int]:
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in FIELDS:
                out[key] = int(value.split()[0])
    return out


def measure(server, name: str, base: Path) -> None:
    env = ProgramEnv(base / name, updater_env(server, name, base / f"{name}-installs.txt"))
    app = Program(env)
    try:
        assert app.answer("plugin:updater|check")["ok"]
        before = memory_kib(app.pid)
        peak = dict(before)
        done = threading.Event()

        def sample():
            while not done.is_set():
                try:
                    now = memory_kib(app.pid)
                except (FileNotFoundError, ProcessLookupError):
                    return
                for k in FIELDS:
                    peak[k] = max(peak[k], now.get(k, 0))
                time.sleep(0.01)

        sampler = threading.Thread(target=sample)
        sampler.start()
        t0 = time.monotonic()
        r = app.answer("plugin:updater|download", timeout=600)
        took = time.monotonic() - t0
        done.set()
        sampler.join()
        outcome = "verified" if r["ok"] else f"refused: {r['value']}"
        print(f"{name}: {outcome} in {took:.1f} s")
        for k in FIELDS:
            print(f"  {k:8} {before[k] / 1024:7.1f} MiB -> peak {peak[k] / 1024:7.1f} MiB")
    finally:
        app.close()


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--mib", type=int, default=480, help="size of the package")
    args = ap.parse_args()
    build_program()
    with tempfile.TemporaryDirectory(prefix="kuv-update-bench-") as tmp:
        base = Path(tmp)
        (base / "feed").mkdir()
        server = start_feed_server(base / "feed")
        package = bytes(range(256)) * (args.mib << 12)
        publish(server, "prehashed.deb", package)
        publish(server, "legacy.deb", package, legacy=True)
        # The signature of another file: the package is downloaded whole, then rejected.
        publish(server, "other.deb", b"another file")
        (server.www / "forged.deb.json").write_text(
            (server.www / "other.deb.json").read_text().replace("/other.deb", "/prehashed.deb"))
        publish(server, "huge.deb", b"announced as 600 MiB")
        for name in ("prehashed.deb", "legacy.deb", "forged.deb", "huge.deb"):
            measure(server, name, base)
        server.shutdown()
        server.server_close()


if __name__ == "__main__":
    main()
