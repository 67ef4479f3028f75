"""The program starts, shows its embedded page in the main window, and answers the page's calls
according to the page permissions."""

from __future__ import annotations

import subprocess
import time

import pytest

from kuv import (frame_extents, motif_decorations_off, net_wm_state, screenshot, wait_for,
                 wm_state_iconic, xprop)


def test_starts_maximized_and_frameless_on_the_embedded_page(app):
    win = app.window_id()
    wait_for(lambda: {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
             <= net_wm_state(win), what="the window to be maximized")
    assert motif_decorations_off(win)
    # The window icon: 32×32 from the configuration.
    assert "Icon (32 x 32)" in xprop(win, "_NET_WM_ICON")
    assert frame_extents(win) in (None, [0, 0, 0, 0])
    assert app.execute("return location.href").startswith("kuv://localhost/")
    assert app.execute("return document.title") != ""
    # The page has drawn something of its own (the root has content).
    wait_for(lambda: app.execute("return document.body.innerText.trim().length") > 0,
             what="the page to render")
    screenshot("main-window", app.session)


def test_page_sees_no_mica(app):
    assert app.execute("return window.__KUV_MICA__") is False
    assert app.execute("return document.documentElement.classList.contains('mica')") is False
    # A reload runs the start script again.
    app.execute("location.reload()")
    wait_for(lambda: app.execute("return document.readyState") == "complete"
             and app.execute("return window.__KUV_MICA__") is False, what="the reload")


def test_plugin_command_round_trip(app):
    assert app.answer("plugin:app|version") == {"ok": True, "value": "1.26.0"}
    assert app.answer("plugin:app|name") == {"ok": True, "value": "KUV Bot"}


def test_granted_window_command_acts_on_the_window(app):
    win = app.window_id()
    assert app.answer("plugin:window|is_maximized") == {"ok": True, "value": True}
    assert app.answer("plugin:window|minimize") == {"ok": True, "value": None}
    wait_for(lambda: wm_state_iconic(win) or "_NET_WM_STATE_HIDDEN" in net_wm_state(win),
             what="the window to be minimized")


@pytest.mark.parametrize("cmd", ["plugin:window|maximize", "plugin:window|set_title",
                                 "plugin:opener|open_path", "plugin:deep-link|register",
                                 "plugin:nobody|anything"])
def test_refused_plugin_command_gets_the_acl_text(app, cmd):
    assert app.answer(cmd, {"value": "x"}) == {"ok": False,
                                               "value": f"Command {cmd} not allowed by ACL"}


def test_unknown_commands_are_not_found(app):
    for cmd in ["capture_pausE", "no_such_command", "capture_pause_"]:
        assert app.answer(cmd, {}) == {"ok": False, "value": f"Command {cmd} not found"}
    # Granted but not (yet) provided by any plug-in.
    assert app.answer("plugin:tray|new") == {"ok": False,
                                              "value": "Command plugin:tray|new not found"}


def test_events_reach_listeners_until_unlisten(app):
    app.tap()
    r = app.answer("plugin:event|listen", {"event": "e2e-ping", "target": {"kind": "Any"},
                                           "handler": 424242})
    assert r["ok"] and isinstance(r["value"], int)
    assert app.answer("plugin:event|emit", {"event": "e2e-ping", "payload": {"n": 1}})["ok"]
    assert app.answer("plugin:event|emit", {"event": "e2e-other", "payload": 0})["ok"]
    seen = wait_for(lambda: app.events("e2e-ping"), what="the event")
    assert seen == [{"event": "e2e-ping", "handler": 424242, "eventId": r["value"],
                     "payload": {"n": 1}}]
    assert app.answer("plugin:event|unlisten", {"event": "e2e-ping",
                                                "eventId": r["value"]})["ok"]
    assert app.answer("plugin:event|emit", {"event": "e2e-ping", "payload": 2})["ok"]
    # A later call's answer proves the emits were handled; only the first reached the page.
    assert app.answer("plugin:app|version")["ok"]
    assert app.events() == seen
