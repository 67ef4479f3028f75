"""The dashboard's own title bar drives the frameless window through the page's bridge."""

from __future__ import annotations

import subprocess

from kuv import net_wm_state, wait_for, wm_state_iconic, x_output
from webdriver import ELEMENT_KEY

MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
BAR = "[data-testid=title-bar]"


def _geometry(win: str) -> tuple[int, int]:
    out = x_output("xdotool", "getwindowgeometry", "--shell", win)
    f = dict(line.split("=", 1) for line in out.split())
    return int(f["X"]), int(f["Y"])


def test_buttons_restore_maximize_and_minimize(app):
    win = app.window_id()
    toggle = f"{BAR} button[data-maximized]"
    wait_for(lambda: app.execute(f"return document.querySelector('{toggle}')"
                                 "?.dataset.maximized") == "true",
             what="the bar to show the maximized state")
    app.session.click(app.session.find(toggle))
    wait_for(lambda: not (MAXIMIZED & net_wm_state(win)), what="the window to be restored")
    # The bar learns of it through the resize notification.
    wait_for(lambda: app.execute(f"return document.querySelector('{toggle}')"
                                 ".dataset.maximized") == "false",
             what="the bar to show the restored state")
    app.session.click(app.session.find(toggle))
    wait_for(lambda: MAXIMIZED <= net_wm_state(win), what="the window to be maximized")
    # A DOM click: WebDriver's own click waits for the page to handle its events, which an
    # iconified window may never do.
    app.execute("arguments[0].click()", {ELEMENT_KEY: app.session.find(f"{BAR} button")})
    wait_for(lambda: wm_state_iconic(win), what="the window to be minimized")


def test_dragging_the_bar_moves_the_window(app):
    win = app.window_id()
    assert app.answer("plugin:window|toggle_maximize")["ok"]
    wait_for(lambda: not (MAXIMIZED & net_wm_state(win)), what="the window to be restored")
    # Wait until the window manager has placed the restored window and leaves it there.
    seen = []

    def settled():
        seen.append(_geometry(win))
        return len(seen) >= 5 and len(set(seen[-5:])) == 1 and seen[-1]
    before = wait_for(settled, interval=0.1, what="the restored window to settle")
    # Real pointer events through the X server: the press reaches the page, which asks for
    # the window manager's move, and the window follows the pointer.
    x, y = before[0] + 300, before[1] + 15
    for cmd in (["mousemove", "--sync", str(x), str(y)], ["mousedown", "1"]):
        subprocess.run(["xdotool", *cmd], check=True)
    # The move starts once the page's call has reached the window manager; keep the pointer
    # moving until the window follows.
    step = [0]

    def moved():
        step[0] += 1
        subprocess.run(["xdotool", "mousemove", "--sync", str(x + 3 * step[0]),
                        str(y + 2 * step[0])], check=True)
        return _geometry(win) != before
    try:
        wait_for(moved, timeout=20, interval=0.05, what="the window to move")
    finally:
        subprocess.run(["xdotool", "mouseup", "1"], check=True)
