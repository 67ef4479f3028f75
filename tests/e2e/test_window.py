"""The main window's sizes and the window commands of the page's title bar."""

from __future__ import annotations

import subprocess

from kuv import net_wm_state, wait_for, x_output
from webdriver import WebDriverError

MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}

def _size(win: str) -> tuple[int, int]:
    out = x_output("xwininfo", "-id", win)
    fields = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
    return int(fields["Width"]), int(fields["Height"])


def test_toggle_maximize_restores_the_default_size_and_notifies_the_page(app):
    win = app.window_id()
    wait_for(lambda: MAXIMIZED <= net_wm_state(win), what="the first maximized show")
    app.tap()
    r = app.answer("plugin:event|listen", {"event": "kuv://resize", "target": {"kind": "Any"},
                                           "handler": 9})
    assert r["ok"]

    assert app.answer("plugin:window|toggle_maximize")["ok"]
    wait_for(lambda: not (MAXIMIZED & net_wm_state(win)), what="the window to be restored")
    wait_for(lambda: _size(win) == (1280, 820), what="the restored size")
    wait_for(lambda: app.answer("plugin:window|is_maximized")["value"] is False,
             what="is_maximized to follow")
    resized = lambda: [e["payload"] for e in app.events("kuv://resize")]  # noqa: E731
    wait_for(lambda: {"width": 1280, "height": 820} in resized(), what="the resize notification")

    assert app.answer("plugin:window|internal_toggle_maximize")["ok"]
    wait_for(lambda: MAXIMIZED <= net_wm_state(win), what="the window to be maximized again")
    wait_for(lambda: resized()[-1] == {"width": 1920, "height": 1080},
             what="the maximized size to be notified")


def test_window_cannot_shrink_below_the_minimum(app):
    win = app.window_id()
    assert app.answer("plugin:window|toggle_maximize")["ok"]
    wait_for(lambda: _size(win) == (1280, 820), what="the restored size")
    subprocess.run(["xdotool", "windowsize", win, "500", "400"], check=True)
    # The window manager applies the hints; the size settles at the minimum.
    wait_for(lambda: _size(win) == (960, 640), what="the minimum size")


def test_close_ends_the_program(app):
    # The answer may or may not make it back before the page goes away with the window.
    try:
        app.answer("plugin:window|close", timeout=10)
    except WebDriverError:
        pass
    wait_for(lambda: not app.alive(), timeout=30, what="the program to end")
