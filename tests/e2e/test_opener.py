"""Opening addresses in the desktop's default handler: the page's open_url calls within the URL
scope, and the link clicks the program takes from the web view."""

from __future__ import annotations

import pytest

from webdriver import ELEMENT_KEY
from kuv import wait_for

ALT = "\ue00a"
CONTROL = "\ue009"


def test_open_url_within_scope_reaches_the_default_handler(app):
    for url in ["https://example.test/a?b=1", "mailto:someone@example.test"]:
        assert app.answer("plugin:opener|open_url", {"url": url}) == {"ok": True, "value": None}
    wait_for(lambda: len(app.env.opened()) == 2, what="both addresses to be opened")
    assert app.env.opened() == ["https://example.test/a?b=1", "mailto:someone@example.test"]


@pytest.mark.parametrize("url", ["file:///etc/passwd", "javascript:alert(1)", "ftp://x.test/",
                                 "HTTPS://x.test/", ""])
def test_open_url_outside_scope_is_refused(app, url):
    r = app.answer("plugin:opener|open_url", {"url": url})
    assert r["ok"] is False and "only mailto:, tel:, http:// and https://" in r["value"]


def test_open_url_with_a_control_character_is_refused(app):
    # A NUL once cut the address where GIO read it: the first would open https://127.0.0.1/.
    for url in ["https://127.0.0.1/\0file:///etc/passwd", "https://127.0.0.1/\nfile:///x",
                "https://127.0.0.1/\x1b]8;;file:///x", "https://127.0.0.1/\u0085x"]:
        r = app.answer("plugin:opener|open_url", {"url": url})
        assert r["ok"] is False and "control character" in r["value"], url
    # Answers come in order: once the next address is opened, nothing refused was.
    assert app.answer("plugin:opener|open_url", {"url": "https://127.0.0.1/after"})["ok"]
    wait_for(lambda: app.env.opened() != [], what="the address after them")
    assert app.env.opened() == ["https://127.0.0.1/after"]


def test_open_url_without_an_address_is_rejected(app):
    r = app.answer("plugin:opener|open_url", {"path": "/tmp"})
    assert r["ok"] is False and "url" in r["value"]


def _click_with(app, element: str, key: str) -> None:
    app.session.actions([
        {"type": "key", "id": "kb", "actions": [
            {"type": "keyDown", "value": key}, {"type": "pause", "duration": 0},
            {"type": "pause", "duration": 0}, {"type": "pause", "duration": 0},
            {"type": "keyUp", "value": key}]},
        {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pause", "duration": 0},
            {"type": "pointerMove", "origin": {ELEMENT_KEY: element}, "x": 0, "y": 0},
            {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
            {"type": "pause", "duration": 0}]},
    ])


def test_link_clicks_that_leave_the_web_view(app):
    start = app.execute("return location.href")
    app.execute("""
      const add = (id, href, target) => {
        const a = document.createElement('a');
        a.id = id; a.href = href; if (target) a.target = target;
        a.textContent = id; a.style.cssText = 'display:block;font-size:24px;padding:6px';
        document.body.prepend(a);
      };
      add('blank', 'https://example.test/blank', '_blank');
      add('mail', 'mailto:team@example.test', '_blank');
      add('ctrl', 'https://example.test/ctrl', null);
      add('alt', 'https://example.test/alt', '_blank');
      add('ftp', 'ftp://example.test/file', '_blank');
      add('handled', 'https://example.test/handled', '_blank');
      document.getElementById('handled').addEventListener('click', (e) => e.preventDefault());
    """)
    # First what must stay in the web view, then what must leave it: once the last has arrived,
    # the earlier clicks have long been decided.
    _click_with(app, app.session.find("#alt"), ALT)
    app.session.click(app.session.find("#ftp"))
    app.session.click(app.session.find("#handled"))
    app.session.click(app.session.find("#blank"))
    app.session.click(app.session.find("#mail"))
    _click_with(app, app.session.find("#ctrl"), CONTROL)
    wait_for(lambda: "https://example.test/ctrl" in app.env.opened(), what="the ctrl click")
    assert app.env.opened() == ["https://example.test/blank", "mailto:team@example.test",
                                "https://example.test/ctrl"]
    assert app.execute("return location.href") == start
