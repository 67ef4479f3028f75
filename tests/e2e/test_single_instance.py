"""One instance per user session: second launches hand their command line to the running
instance, which brings its window back and passes each vedozi:// argument to the page."""

from __future__ import annotations

import subprocess

import os

from instance_helpers import (endpoint_answers, invoke_and_go, record_events, recorded,
                              second_launch, session_pids, stop_pids)
from kuv import net_wm_state, program_binary, wait_for, wm_state_iconic


def minimized(win: str) -> bool:
    return wm_state_iconic(win) or "_NET_WM_STATE_HIDDEN" in net_wm_state(win)


def sentinel(app, link="vedozi://sentinel/done"):
    """A last hand-over whose event proves that every earlier one has been delivered."""
    assert second_launch(app.env, [link]).returncode == 0
    wait_for(lambda: link in recorded(app, "deep-link-url"), what="the sentinel link")


def test_second_launch_without_arguments_brings_the_window_back(app):
    record_events(app, "deep-link-url")
    win = app.window_id()
    assert app.invoke("plugin:window|minimize")["ok"]
    wait_for(lambda: minimized(win), what="the window to be minimized")

    done = second_launch(app.env, [])
    assert done.returncode == 0, done.stderr
    wait_for(lambda: not minimized(win), what="the window to come back")
    sentinel(app)
    assert recorded(app, "deep-link-url") == ["vedozi://sentinel/done"]
    # The second launch opened no window of its own.
    assert session_pids(app.env) == [app.pid]


def test_links_of_a_second_launch_reach_the_page_in_order(app):
    record_events(app, "deep-link-url")
    invite = "vedozi://capture?code=K7Q2-PX&team=2&name=%C3%A9quipe"
    assert second_launch(app.env, [invite]).returncode == 0
    wait_for(lambda: recorded(app, "deep-link-url"), what="the invitation")
    sentinel(app)
    assert recorded(app, "deep-link-url") == [invite, "vedozi://sentinel/done"]

    many = ["vedozi://one", "--verbose", "VEDOZI://two", "vedozi:/three", "vedozi:four",
            "/home/u/file.txt", "vedozi://five?a=1|b=2", "vedozi://six"]
    assert second_launch(app.env, many).returncode == 0
    sentinel(app, "vedozi://sentinel/again")
    assert recorded(app, "deep-link-url")[2:] == [
        "vedozi://one", "vedozi://five?a=1", "vedozi://six", "vedozi://sentinel/again"]


def test_after_the_first_exits_a_new_launch_is_first(launch, program_env):
    first = launch(program_env=program_env)
    invoke_and_go(first, "plugin:process|exit", {"code": 0})
    wait_for(lambda: not first.alive(), what="the first instance to end")
    # No socket is left behind by an orderly exit.
    runtime = program_env.env["XDG_RUNTIME_DIR"]
    wait_for(lambda: not any(p.endswith(".sock") for p in os.listdir(runtime)),
             what="the socket to go")

    second = launch(program_env=program_env)
    record_events(second, "deep-link-url")
    assert second_launch(program_env, ["vedozi://hello"]).returncode == 0
    wait_for(lambda: recorded(second, "deep-link-url") == ["vedozi://hello"],
             what="the link at the new first instance")


def test_after_the_first_is_killed_a_new_launch_is_first(launch, program_env):
    first = launch(program_env=program_env)
    first.close()  # ends it without an orderly exit: the socket file stays behind
    second = launch(program_env=program_env)
    record_events(second, "deep-link-url")
    assert second_launch(program_env, ["vedozi://after-kill"]).returncode == 0
    wait_for(lambda: recorded(second, "deep-link-url") == ["vedozi://after-kill"],
             what="the link at the new first instance")


def test_a_restart_becomes_the_first_instance(launch, program_env):
    first = launch(program_env=program_env)
    old = first.pid
    invoke_and_go(first, "plugin:process|restart")
    wait_for(lambda: not first.alive(), what="the old process to end")
    try:
        new = wait_for(lambda: [p for p in session_pids(program_env) if p != old],
                       what="the restarted process")
        # The restarted process holds the guard and listens: a later launch hands over to it.
        wait_for(lambda: endpoint_answers(program_env), timeout=60,
                 what="the restarted process to listen")
        assert second_launch(program_env, []).returncode == 0
        assert [p for p in session_pids(program_env) if p != old] == new
    finally:
        stop_pids(session_pids(program_env))
