#!/usr/bin/env python3
# livekit_peer.py start DIR | stop DIR: the loopback LiveKit server of a CTest run (fixture
# "livekit"), for tests run without scripts/lib/peers.sh. When LIVEKIT_URL is set already (the
# suite's own server), "start" only writes it down. DIR/env holds the variables the tests read;
# the server lives until "stop".
import os
import pathlib
import signal
import socket
import subprocess
import sys
import time
import urllib.request

ROOT = pathlib.Path(__file__).resolve().parents[2]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(d):
    d.mkdir(parents=True, exist_ok=True)
    for name in ("env", "pid"):
        (d / name).unlink(missing_ok=True)
    if os.environ.get("LIVEKIT_URL"):
        keys = ("LIVEKIT_URL", "LIVEKIT_API_KEY", "LIVEKIT_API_SECRET")
        (d / "env").write_text("".join(f"{k}={os.environ.get(k, '')}\n" for k in keys))
        return
    port, tcp = free_port(), free_port()
    # Its own UDP range, so that servers of parallel runs do not meet.
    udp = 20000 + (port * 7 + os.getpid()) % 400 * 100
    (d / "livekit.yaml").write_text(
        f"port: {port}\nbind_addresses: [127.0.0.1]\nrtc:\n  tcp_port: {tcp}\n"
        f"  port_range_start: {udp}\n  port_range_end: {udp + 99}\n  node_ip: 127.0.0.1\n"
        "  use_external_ip: false\nkeys:\n  devkey: secret\n")
    with open(d / "livekit.log", "wb") as log:
        server = subprocess.Popen(
            [ROOT / "third_party" / "bin" / "livekit-server", "--dev", "--config",
             d / "livekit.yaml"], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
            start_new_session=True)
    (d / "pid").write_text(str(server.pid))
    for _ in range(400):
        if server.poll() is not None:
            break
        try:
            urllib.request.urlopen(f"http://127.0.0.1:{port}", timeout=1).close()
            (d / "env").write_text(f"LIVEKIT_URL=ws://127.0.0.1:{port}\nLIVEKIT_API_KEY=devkey\n"
                                   "LIVEKIT_API_SECRET=secret\n")
            return
        except OSError:
            time.sleep(0.05)
    stop(d)
    raise SystemExit("livekit_peer: the server did not come up; its log:\n" +
                     (d / "livekit.log").read_text(errors="replace")[-2000:])


def stop(d):
    try:
        pid = int((d / "pid").read_text())
    except (OSError, ValueError):
        return
    try:
        os.kill(pid, signal.SIGTERM)
        for _ in range(200):
            os.kill(pid, 0)
            time.sleep(0.05)
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    (d / "pid").unlink(missing_ok=True)


def load(d):
    """The fixture's variables into this process's environment (tests call this)."""
    for line in (pathlib.Path(d) / "env").read_text().splitlines():
        name, _, value = line.partition("=")
        os.environ[name] = value


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        raise SystemExit("usage: livekit_peer.py start|stop DIR")
    (start if sys.argv[1] == "start" else stop)(pathlib.Path(sys.argv[2]))
