#!/usr/bin/env python3
# https_peer.py start DIR | stop DIR: a local https server for the Windows transfer tests, with a
# self-signed certificate made for this run, its port in DIR/port. "start" returns once the server listens; the server lives until "stop".
import http.server
import os
import signal
import ssl
import subprocess
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        body = b'{"version":"1.27.0"}'
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def start(d):
    os.makedirs(d, exist_ok=True)
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-keyout", f"{d}/key.pem", "-out", f"{d}/cert.pem", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
         "-addext", "basicConstraints=critical,CA:TRUE"],
        check=True, capture_output=True)
    for f in ("port", "pid"):
        if os.path.exists(f"{d}/{f}"):
            os.remove(f"{d}/{f}")
    if os.fork() == 0:
        os.setsid()
        devnull = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(devnull, fd)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        server.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(f"{d}/cert.pem", f"{d}/key.pem")
        server.socket = context.wrap_socket(server.socket, server_side=True)
        with open(f"{d}/pid", "w") as f:
            f.write(str(os.getpid()))
        with open(f"{d}/port.part", "w") as f:
            f.write(str(server.server_address[1]))
        os.rename(f"{d}/port.part", f"{d}/port")
        server.serve_forever()
        os._exit(0)
    for _ in range(600):
        if os.path.exists(f"{d}/port"):
            return
        time.sleep(0.05)
    raise SystemExit("https_peer: the server did not start")


def stop(d):
    try:
        with open(f"{d}/pid") as f:
            os.kill(int(f.read()), signal.SIGTERM)
    except (OSError, ValueError):
        pass


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        raise SystemExit("usage: https_peer.py start|stop DIR")
    (start if sys.argv[1] == "start" else stop)(sys.argv[2])
