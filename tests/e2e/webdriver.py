"""A small W3C WebDriver client: just what the end-to-end tests use of WebKitWebDriver."""

from __future__ import annotations

import base64
import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    def __init__(self, status: int, error: str, message: str):
        super().__init__(f"{status} {error}: {message}")
        self.error = error
        self.message = message


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _request(method: str, url: str, body: object | None = None, timeout: float = 60) -> object:
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method,
                                 headers={"Content-Type": "application/json; charset=utf-8"})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as resp:
            payload = json.loads(resp.read() or b"{}")
    except urllib.error.HTTPError as e:
        payload = json.loads(e.read() or b"{}")
        value = payload.get("value", {}) if isinstance(payload, dict) else {}
        raise WebDriverError(e.code, value.get("error", ""), value.get("message", "")) from None
    return payload.get("value") if isinstance(payload, dict) else payload


class Driver:
    """One WebKitWebDriver process; the program it starts inherits the driver's environment."""

    def __init__(self, env: dict[str, str], log_path: str):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self._log = open(log_path, "ab")
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                     stdout=self._log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 30
        while True:
            try:
                _request("GET", self.base + "/status", timeout=2)
                return
            except (urllib.error.URLError, ConnectionError, OSError):
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    self.close()
                    raise RuntimeError("WebKitWebDriver did not start")
                time.sleep(0.1)

    def new_session(self, binary: str, args: list[str]) -> "Session":
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": args},
        }}}
        value = _request("POST", self.base + "/session", caps, timeout=120)
        return Session(self, value["sessionId"])

    def child_pids(self) -> list[int]:
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == self.proc.pid:
                pids.append(int(entry))
        return pids

    def close(self) -> None:
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._log.close()


_PAINT_MARK_START = """
if (!document.getElementById('__kuv_paint_mark')) {
  const m = document.createElement('div');
  m.id = '__kuv_paint_mark';
  m.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.01;pointer-events:none';
  document.documentElement.append(m);
  let on = false;
  m.dataset.timer = String(setInterval(() => { on = !on; m.style.background = on ? '#000' : '#fff'; }, 16));
}
"""
_PAINT_MARK_STOP = """
const m = document.getElementById('__kuv_paint_mark');
if (m) { clearInterval(Number(m.dataset.timer)); m.remove(); }
"""


class Session:
    def __init__(self, driver: Driver, session_id: str):
        self.driver = driver
        self.url = f"{driver.base}/session/{session_id}"

    def _call(self, method: str, path: str, body: object | None = None, timeout: float = 60):
        return _request(method, self.url + path, body, timeout)

    def execute(self, script: str, *args):
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script: str, *args, timeout: float = 30):
        """`script` ends by calling arguments[arguments.length - 1] with the result."""
        self._call("POST", "/timeouts", {"script": int(timeout * 1000)})
        return self._call("POST", "/execute/async", {"script": script, "args": list(args)},
                          timeout=timeout + 30)

    def navigate(self, url: str) -> None:
        self._call("POST", "/url", {"url": url})

    def current_url(self) -> str:
        return self._call("GET", "/url")

    def find(self, css: str) -> str:
        value = self._call("POST", "/element", {"using": "css selector", "value": css})
        return value[ELEMENT_KEY]

    def click(self, element: str) -> None:
        self._call("POST", f"/element/{element}/click", {})

    def actions(self, actions: list[dict]) -> None:
        self._call("POST", "/actions", {"actions": actions})
        self._call("DELETE", "/actions")

    def switch_to_frame(self, element: str | None) -> None:
        frame = None if element is None else {ELEMENT_KEY: element}
        self._call("POST", "/frame", {"id": frame})

    def screenshot_png(self) -> bytes:
        # Without accelerated compositing (the program's choice where GL draws in software),
        # WebKit answers a screenshot only after the page's next paint, which an idle page never
        # makes: while it waits, a mark of 1 % opacity in the corner changes on every frame.
        try:
            self.execute(_PAINT_MARK_START)
        except (WebDriverError, OSError):
            pass  # no page to mark (a navigation): the screenshot is asked for all the same
        try:
            return base64.b64decode(self._call("GET", "/screenshot"))
        finally:
            try:
                self.execute(_PAINT_MARK_STOP)
            except (WebDriverError, OSError):
                pass

    def quit(self) -> None:
        try:
            self._call("DELETE", "", timeout=30)
        except (WebDriverError, OSError):
            pass
