#!/usr/bin/env python3
"""The Windows build's room client, under Wine, publishes a capture session's track "game" to
the loopback LiveKit server: a subscriber on this side sees an H.264 screen share of the
published size with frames arriving, and sees the publisher leave when it closes the room.

Usage: publish_test.py ROOM_PUBLISHER_EXE (LIVEKIT_URL and the API key pair from start_livekit,
or from the CTest fixture livekit in KUV_LIVEKIT_PEER_DIR).
"""

from __future__ import annotations

import json
import os
import queue
import subprocess
import sys
import threading
import time
import uuid
from pathlib import Path
from typing import Any, Callable, Optional

ROOT = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "tests" / "room"))
import livekit_peer  # noqa: E402
import livekit_subscriber  # noqa: E402

IDENTITY = "windows-player"


class Lines:
    """The lines of a child's output, read on a thread of their own."""

    def __init__(self, stream: Any) -> None:
        self._queue: queue.Queue[Optional[str]] = queue.Queue()
        self.seen: list[str] = []
        self._thread = threading.Thread(target=self._read, args=(stream,))
        self._thread.start()

    def _read(self, stream: Any) -> None:
        for line in stream:
            self._queue.put(line.rstrip("\n"))
        self._queue.put(None)

    def wait_for(self, match: Callable[[str], bool], timeout: float) -> Optional[str]:
        deadline = time.monotonic() + timeout
        while (left := deadline - time.monotonic()) > 0:
            try:
                line = self._queue.get(timeout=left)
            except queue.Empty:
                return None
            if line is None:
                return None
            self.seen.append(line)
            if match(line):
                return line
        return None

    def join(self) -> None:
        self._thread.join()


def event(name: str, check: Callable[[dict], bool] = lambda _: True) -> Callable[[str], bool]:
    def match(line: str) -> bool:
        try:
            data = json.loads(line)
        except ValueError:
            return False
        return data.get("event") == name and check(data)

    return match


def main() -> int:
    exe = sys.argv[1]
    if os.environ.get("KUV_LIVEKIT_PEER_DIR"):
        livekit_peer.load(os.environ["KUV_LIVEKIT_PEER_DIR"])
    room = "windows-room-" + uuid.uuid4().hex
    watcher = subprocess.Popen(
        [sys.executable, str(ROOT / "tests/e2e/livekit_subscriber.py"), "watch", "--room", room,
         "--publisher", IDENTITY, "--until-leave", "--timeout", "240"],
        stdout=subprocess.PIPE, text=True)
    env = dict(os.environ,
               KUV_LIVEKIT_URL=livekit_subscriber.server_url(),
               KUV_LIVEKIT_TOKEN=livekit_subscriber.mint_token(room, IDENTITY, publish=True),
               WINEDEBUG="-all",
               # The test's own bcryptprimitives.dll beside the program, not Wine's.
               WINEDLLOVERRIDES="bcryptprimitives=n,b;mscoree,mshtml=;winemenubuilder.exe=d")
    publisher = subprocess.Popen(["wine", exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 env=env, text=True)
    watched, said = Lines(watcher.stdout), Lines(publisher.stdout)
    failures: list[str] = []

    def expect(found: Any, what: str) -> bool:
        if not found:
            failures.append(what)
        return bool(found)

    try:
        if expect(said.wait_for(lambda l: l == "published", 120), "the publisher did not publish"):
            track = watched.wait_for(event("track", lambda t: t["name"] == "game"), 60)
            if expect(track, 'the subscriber saw no track "game"'):
                t = json.loads(track)
                for key, want in (("kind", "KIND_VIDEO"), ("source", "SOURCE_SCREENSHARE"),
                                  ("width", 1280), ("height", 720), ("simulcasted", False)):
                    expect(t[key] == want, f"track {key}: {t[key]!r}, not {want!r}")
                expect(t["codec"].lower() == "video/h264", f"track codec {t['codec']}")
            frame = watched.wait_for(event("first_frame"), 60)
            if expect(frame, "no frame arrived"):
                f = json.loads(frame)
                expect((f["width"], f["height"]) == (1280, 720), f"frame size {f}")
            expect(watched.wait_for(event("fps", lambda r: r["frames"] > 0), 60),
                   "no frames counted over a window")
        publisher.stdin.close()
        expect(publisher.wait(timeout=60) == 0, f"the publisher exited {publisher.returncode}")
        expect(said.wait_for(lambda l: l == "closed", 5), "the publisher did not close the room")
        left = watched.wait_for(event("left"), 60)
        if expect(left, "the subscriber did not see the publisher leave"):
            reason = json.loads(left)["reason"]
            expect(reason == "CLIENT_INITIATED", f"left with {reason}")
    finally:
        for child in (publisher, watcher):
            if child.poll() is None:
                child.kill()
            child.wait()
        watched.join()
        said.join()

    for failure in failures:
        print(f"FAIL: {failure}")
    if failures:
        print("subscriber said:\n  " + "\n  ".join(watched.seen))
        return 1
    print("the subscriber saw the Windows publisher's track \"game\"")
    return 0


if __name__ == "__main__":
    sys.exit(main())
