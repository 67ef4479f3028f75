"""One instance per login session: second launches hand their command line to the running
instance, which brings its window back and passes each vedozi:// argument to the page."""

from __future__ import annotations

import copy
import fcntl
import os
import shutil
import signal
import subprocess
from pathlib import Path

import pytest

from instance_helpers import (connect_endpoint, endpoint_answers, endpoint_paths, invoke_and_go,
                              record_events, recorded, second_launch, session_pids, stop_pids)
from kuv import (close_window, fatal_dialog, net_wm_state, program_binary, program_window,
                 wait_for, wm_state_iconic)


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
    # Ends it without an orderly exit: the socket file stays behind.
    os.kill(first.pid, signal.SIGKILL)
    wait_for(lambda: not first.alive(), what="the first instance to end")
    assert endpoint_paths(program_env)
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


def test_a_restart_after_an_upgrade_starts_the_new_file(launch, program_env, tmp_path,
                                                       monkeypatch):
    installed = tmp_path / "lib" / "kuv-desktop"
    installed.parent.mkdir()
    shutil.copy2(program_binary(), installed)
    monkeypatch.setenv("KUV_DESKTOP", str(installed))
    first = launch(program_env=program_env)
    # As a package upgrade does: the new file is renamed over the running one.
    shutil.copy2(installed, tmp_path / "new")
    os.replace(tmp_path / "new", installed)
    invoke_and_go(first, "plugin:process|restart")
    wait_for(lambda: not first.alive(), what="the old process to end")
    try:
        [new] = wait_for(lambda: session_pids(program_env), what="the restarted process")
        assert os.readlink(f"/proc/{new}/exe") == str(installed)
    finally:
        stop_pids(session_pids(program_env))


def test_idle_connections_do_not_hold_up_a_launch(app):
    record_events(app, "deep-link-url")
    [path] = endpoint_paths(app.env)
    idle = []
    try:
        for n in range(40):
            s = connect_endpoint(path)
            if n % 2:
                s.send(b"\x06\x06\x00\x00")  # half a header, then nothing
            idle.append(s)
        done = second_launch(app.env, ["vedozi://past-the-idle"])
        assert done.returncode == 0, done.stderr
        wait_for(lambda: recorded(app, "deep-link-url") == ["vedozi://past-the-idle"],
                 what="the link past the idle connections")
        assert session_pids(app.env) == [app.pid]
    finally:
        for s in idle:
            s.close()


@pytest.fixture
def other_display():
    """A second X server, standing for the user's second graphical session."""
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=(w,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        number = f.readline().strip()
    try:
        assert number, "Xvfb did not start"
        yield f":{number}"
    finally:
        xvfb.terminate()
        xvfb.wait(30)


def test_a_second_graphical_session_gets_its_own_instance(launch, program_env, other_display):
    first = launch(program_env=program_env)
    record_events(first, "deep-link-url")
    # The same user and runtime directory, another display.
    there = copy.copy(program_env)
    there.env = {**program_env.env, "DISPLAY": other_display}
    other = launch(program_env=there)
    record_events(other, "deep-link-url")
    assert other.pid != first.pid and sorted(session_pids(program_env)) == sorted(
        [first.pid, other.pid])
    assert len(endpoint_paths(program_env)) == 2

    # Each session's launches go to its own instance.
    assert second_launch(there, ["vedozi://there"]).returncode == 0
    assert second_launch(program_env, ["vedozi://here"]).returncode == 0
    wait_for(lambda: recorded(other, "deep-link-url") == ["vedozi://there"], what="the link there")
    wait_for(lambda: recorded(first, "deep-link-url") == ["vedozi://here"], what="the link here")
    assert sorted(session_pids(program_env)) == sorted([first.pid, other.pid])


def test_a_guard_held_without_an_endpoint_runs_an_ordinary_instance(launch, program_env):
    """Another process of this session holds the guard but never answers: the launch runs on
    beside it, as an instance that neither hands over nor takes hand-overs."""
    display = program_env.env["DISPLAY"]
    assert display.startswith(":") and "." not in display
    lock = Path(program_env.env["XDG_RUNTIME_DIR"]) / f"vaz.uvuvov.ozeriza-sim-x11{display}.lock"
    with open(lock, "w") as held:
        fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
        ordinary = launch(program_env=program_env, args=["vedozi://nobody-answers"])
        assert ordinary.window_id()
        assert ordinary.answer("plugin:app|version")["ok"]
        assert endpoint_paths(program_env) == []


def test_a_hung_first_instance_makes_the_second_launch_fail_visibly(launch, program_env):
    first = launch(program_env=program_env)
    os.kill(first.pid, signal.SIGSTOP)
    try:
        second = subprocess.Popen([program_binary(), "vedozi://lost-unless-told"],
                                  env=program_env.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, text=True)
        try:
            # The hand-over waits 30 s for an answer, then the user is told.
            dialog = wait_for(lambda: fatal_dialog(second.pid), timeout=120,
                              what="the second launch's dialog")
            close_window(dialog)
            _, stderr = second.communicate(timeout=60)
        finally:
            if second.poll() is None:
                second.kill()
                second.wait()
        assert second.returncode != 0
        assert "The running KUV Bot does not answer." in stderr
    finally:
        os.kill(first.pid, signal.SIGCONT)
    # The first instance, going again, never got the lost launch's window or link.
    assert session_pids(program_env) == [first.pid]


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP],
                         ids=["SIGTERM", "SIGINT", "SIGHUP"])
def test_an_ending_signal_runs_the_orderly_exit(spawn_plain, program_env, sig):
    proc = spawn_plain(program_env=program_env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    wait_for(lambda: program_window(proc.pid), timeout=60, what="the main window")
    wait_for(lambda: endpoint_answers(program_env), what="the instance to listen")
    os.kill(proc.pid, sig)
    assert proc.wait(60) == 0
    # As after closing the window: the socket is gone and the next launch is the first.
    assert endpoint_paths(program_env) == []
    assert session_pids(program_env) == []


def test_a_runtime_directory_others_can_write_is_not_used(launch, program_env):
    """Another user who can write to XDG_RUNTIME_DIR plants a guard there and holds it: the
    program keeps its guard in its own private directory instead, starts, and later launches
    still find it."""
    runtime = Path(program_env.env["XDG_RUNTIME_DIR"])
    os.chmod(runtime, 0o777)
    display = program_env.env["DISPLAY"]
    planted = runtime / f"vaz.uvuvov.ozeriza-sim-x11{display}.lock"
    with open(planted, "w") as held:
        fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
        first = launch(program_env=program_env)
        record_events(first, "deep-link-url")
        done = second_launch(program_env, ["vedozi://past-the-planted-guard"])
        assert done.returncode == 0, done.stderr
        wait_for(lambda: recorded(first, "deep-link-url") == ["vedozi://past-the-planted-guard"],
                 what="the link at the first instance")
        assert session_pids(program_env) == [first.pid]
        assert endpoint_paths(program_env) == []
