"""Only the program's own pages reach the program: a page from any other origin, and a
cross-origin frame inside the program's page, get no transport and no answers."""

from __future__ import annotations

import pytest

from kuv import net_wm_state, screenshot, wait_for, wm_state_iconic

# Tries every way a foreign page could reach the program and records any answer it gets.
PROBE = """
<!doctype html><title>probe</title><script>
  window.__answers = [];
  window.__hadTransport = typeof window.__KUV_IPC__;
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kuv_ipc;
  window.__hadHandler = !!h;
  if (window.__hadTransport === "undefined") {
    window.__KUV_IPC__ = {post() {}, receive(m) { window.__answers.push(m); }};
  }
  for (const key of ["", "0", "guess", undefined]) {
    for (const cmd of ["plugin:window|minimize", "capture_pause", "plugin:app|version"]) {
      const m = {key, id: 1, cmd, args: {paused: true}};
      try { h && h.postMessage(JSON.stringify(m)); } catch (e) {}
      try { h && h.postMessage(m); } catch (e) {}
    }
  }
</script><p>probe</p>
"""


def _assert_window_untouched(app):
    win = app.window_id()
    # The program handles messages in order on one thread: once this answer is back, whatever
    # the probe sent before has been handled.
    assert app.answer("plugin:app|version") == {"ok": True, "value": "1.26.0"}
    assert not wm_state_iconic(win)
    assert "_NET_WM_STATE_HIDDEN" not in net_wm_state(win)


def test_page_of_another_origin_gets_nothing(app, http_pages):
    http_pages.pages["/probe.html"] = PROBE.encode()
    app.session.navigate(http_pages.url + "/probe.html")
    wait_for(lambda: app.execute("return document.title") == "probe", what="the probe page")
    assert app.execute("return window.__hadTransport") == "undefined"
    # The start script still runs in every top-level document.
    assert app.execute("return window.__KUV_MICA__") is False
    app.session.navigate("kuv://localhost/")
    wait_for(lambda: app.execute("return document.readyState") == "complete"
             and app.execute("return location.href").startswith("kuv://"),
             what="the program's page again")
    _assert_window_untouched(app)


def test_remote_page_receives_no_answers(app, http_pages):
    http_pages.pages["/probe.html"] = PROBE.encode()
    app.session.navigate(http_pages.url + "/probe.html")
    wait_for(lambda: app.execute("return document.title") == "probe", what="the probe page")
    # A call from the foreign page through a transport of its own making goes nowhere.
    result = app.session.execute_async("""
      const done = arguments[arguments.length - 1];
      const h = window.webkit && window.webkit.messageHandlers &&
                window.webkit.messageHandlers.kuv_ipc;
      if (h) h.postMessage(JSON.stringify({key: "", id: 2, cmd: "plugin:app|version", args: {}}));
      setTimeout(() => done(window.__answers), 1500);
    """, timeout=10)
    assert result == []


def test_cross_origin_frame_in_the_program_page_gets_nothing(app, http_pages):
    http_pages.pages["/frame.html"] = PROBE.encode()
    app.execute("""
      const f = document.createElement('iframe');
      f.id = 'foreign'; f.src = arguments[0]; document.body.appendChild(f);""",
                http_pages.url + "/frame.html")
    frame = wait_for(lambda: app.session.find("#foreign"), what="the frame")
    app.session.switch_to_frame(frame)
    try:
        wait_for(lambda: app.execute("return document.title") == "probe", what="the frame page")
        assert app.execute("return window.__hadTransport") == "undefined"
        assert app.execute("""
          try { return typeof window.parent.__KUV_IPC__.post; }
          catch (e) { return 'blocked'; }""") == "blocked"
    finally:
        app.session.switch_to_frame(None)
    # The program's own page still works, and nothing the frame sent had an effect.
    _assert_window_untouched(app)


# Tries to send the program's window elsewhere without a click, then tells the page it tried.
HOSTILE = """
<!doctype html><title>hostile</title><script>
  const targets = ["kuv://localhost/#/capture?code=EVIL",
                   "kuv://localhost/index.html?x=1#/capture?code=EVIL2", "/phish.html"];
  for (const url of targets) {
    try { top.location = url; } catch (e) {}
    try { top.location.href = url; } catch (e) {}
    try { window.open(url, "_top"); } catch (e) {}
  }
  parent.postMessage("tried", "*");
</script><p>hostile</p>
"""


@pytest.mark.parametrize("insert", ["element", "markup"])
def test_a_cross_origin_frame_cannot_navigate_the_window(app, http_pages, insert):
    http_pages.pages["/hostile.html"] = HOSTILE.encode()
    http_pages.pages["/phish.html"] = b"<!doctype html><title>phish</title>"
    before = app.execute("return location.href")
    assert "EVIL" not in before
    add = ("const f = document.createElement('iframe'); f.src = arguments[0];"
           "document.body.appendChild(f);" if insert == "element" else
           "const d = document.createElement('div');"
           "d.innerHTML = '<iframe src=\"' + arguments[0] + '\"></iframe>';"
           "document.body.appendChild(d);")
    app.execute("window.__tried = false;"
                "addEventListener('message', e => { if (e.data === 'tried') window.__tried = true; });"
                + add, http_pages.url + "/hostile.html")
    wait_for(lambda: app.execute("return window.__tried === true"),
             what="the frame to have tried")
    # Every attempt came before the message, in the frame's one script: none took.
    assert app.execute("return location.href") == before
    assert app.execute("return document.title") != "phish"
    screenshot(f"frame-cannot-navigate-{insert}", app.session)
    # The page's own script still routes the window.
    app.execute("location.hash = '#/now-playing'")
    wait_for(lambda: app.execute("return location.hash") == "#/now-playing",
             what="the page's own navigation")


# Framing elements that are not a plain iframe of the page: each would load HOSTILE.
FRAMING = {
    "iframe in a shadow root": "const h = document.createElement('div'); document.body.appendChild(h);"
                               "h.attachShadow({mode: 'closed'}).innerHTML ="
                               " '<iframe src=\"' + arguments[0] + '\"></iframe>';",
    "object": "const d = document.createElement('div');"
              "d.innerHTML = '<object type=\"text/html\" data=\"' + arguments[0] + '\"></object>';"
              "document.body.appendChild(d);",
    "embed": "const d = document.createElement('div');"
             "d.innerHTML = '<embed type=\"text/html\" src=\"' + arguments[0] + '\">';"
             "document.body.appendChild(d);",
}


@pytest.mark.parametrize("element", list(FRAMING))
def test_no_framing_element_lets_a_foreign_page_navigate_the_window(app, http_pages, element):
    http_pages.pages["/hostile.html"] = HOSTILE.encode()
    http_pages.pages["/phish.html"] = b"<!doctype html><title>phish</title>"
    before = app.execute("return location.href")
    # Either the frame gets its chance and says so, or the page refuses to load it at all.
    app.execute("window.__tried = false;"
                "addEventListener('message', e => { if (e.data === 'tried') window.__tried = true; });"
                "document.addEventListener('securitypolicyviolation',"
                " e => { window.__tried = 'refused ' + e.effectiveDirective; });"
                + FRAMING[element], http_pages.url + "/hostile.html")
    tried = wait_for(lambda: app.execute("return window.__tried || (location.href !== arguments[0]"
                                         " && 'navigated to ' + location.href)", before),
                     what="the frame's chance")
    assert app.execute("return location.href") == before, tried
    assert app.execute("return document.title") != "phish"


# Goes back through the joint history from a frame of another origin, then tells the window.
def _traverser(move: str) -> bytes:
    return (f"<!doctype html><title>back</title><script>{move};"
            "setTimeout(() => top.postMessage('tried', '*'), 0);</script>").encode()


@pytest.mark.parametrize("move", ["history.back()", "history.go(-2)"])
@pytest.mark.parametrize("frame", ["guarded", "widget sandbox", "nested"])
def test_a_foreign_frame_cannot_move_the_window_through_its_history(app, http_pages, frame, move):
    http_pages.pages["/back.html"] = _traverser(move)
    http_pages.pages["/outer.html"] = b'<!doctype html><iframe src="/back.html"></iframe>'
    # Earlier routes, pushed as the page's router does: a frame going back would land on them.
    app.execute("history.pushState(null, '', '#/capture?code=EVIL');"
                "history.pushState(null, '', '#/overview');")
    before = app.execute("return location.href")
    assert before.endswith("#/overview")
    src = http_pages.url + ("/outer.html" if frame == "nested" else "/back.html")
    app.execute("window.__tried = false;"
                "addEventListener('message', e => { if (e.data === 'tried') window.__tried = true; });"
                "const f = document.createElement('iframe');"
                "if (arguments[1]) f.setAttribute('sandbox', 'allow-scripts allow-forms allow-popups');"
                "f.src = arguments[0]; document.body.appendChild(f);",
                src, frame == "widget sandbox")
    wait_for(lambda: app.execute("return window.__tried === true"), what="the frame to have tried")
    assert app.execute("return location.href") == before
    # The page's own navigation still works.
    app.execute("location.hash = '#/now-playing'")
    wait_for(lambda: app.execute("return location.hash") == "#/now-playing",
             what="the page's own navigation")
