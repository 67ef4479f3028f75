"""The now-playing renderer in the program's own web view: a built-in design drawn on the page
tests' canvas fixture, its element boxes checked against the design's numbers, the same check the
Chromium page tests make."""

from __future__ import annotations

import functools
import http.server
import shutil
import subprocess
import threading
from pathlib import Path

import pytest

from kuv import artifacts_dir, wait_for

ROOT = Path(__file__).resolve().parents[2]
WEB = ROOT / "web"

SONG = {
    "isPlaying": True, "title": "Midnight City", "artist": "M83",
    "album": "Hurry Up, We're Dreaming", "artworkUrl": "/art.png", "durationMs": 243000,
    "progressMs": 97000, "source": "SPOTIFY", "requestedBy": "ann", "next": {"title": "Wait"},
}

SHOW = """
const [items] = arguments;
const designs = window.__npc.show(items);
return designs.map((design, i) => {
  const outer = document.querySelector('.canvas-' + i).getBoundingClientRect();
  const boxes = {};
  for (const el of document.querySelectorAll('.canvas-' + i + ' [data-np-el]')) {
    const r = el.getBoundingClientRect();
    boxes[el.dataset.npEl] = [r.x - outer.x, r.y - outer.y, r.width, r.height];
  }
  return {elements: design.elements, outer: [outer.width, outer.height], boxes};
});
"""


@pytest.fixture(scope="module")
def canvas_site():
    out = subprocess.run([str(WEB / "node_modules/.bin/vite-node"), "tests/page/build-fixture-cli.ts",
                          "canvas"], cwd=WEB, capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    site = Path(out.stdout.strip().splitlines()[-1])
    subprocess.run(["convert", "-size", "240x240", "gradient:#ff8c00-#7c3aed",
                    str(site / "art.png")], check=True, timeout=60)
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(site))
    handler.log_message = lambda *a: None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield f"http://127.0.0.1:{server.server_address[1]}"
    server.shutdown()
    server.server_close()
    shutil.rmtree(site, ignore_errors=True)


def test_built_in_designs_are_laid_out_as_in_chromium(app, canvas_site):
    app.session.navigate(canvas_site + "/index.html")
    wait_for(lambda: app.execute("return typeof window.__npc") == "object", what="the canvas page")
    items = [
        {"template": "studio", "track": SONG, "boxWidth": 340, "boxHeight": 260, "still": True},
        {"template": "wave", "track": SONG, "still": True},
    ]
    shown = app.execute(SHOW, items)
    for got, scale, size in zip(shown, (340 / 560, 1), ((560, 160), (640, 200))):
        assert got["outer"] == pytest.approx([size[0] * scale, size[1] * scale], abs=0.6)
        assert set(got["boxes"]) == {el["id"] for el in got["elements"]}
        for el in got["elements"]:
            want = [el["x"] * scale, el["y"] * scale, el["w"] * scale, el["h"] * scale]
            assert got["boxes"][el["id"]] == pytest.approx(want, abs=0.6), el["type"]
    # Every text of the design is there, the requester with its prefix.
    text = app.execute("return document.querySelector('.canvas-1').innerText")
    for part in ("Midnight City", "M83", "Spotify", "aangevraagd door ann", "1:37", "4:03"):
        assert part.lower() in text.lower()
    assert app.execute("return document.querySelectorAll('style[data-np]').length") == 1
    # The web view's own picture: the page is what this test is about.
    (artifacts_dir() / "now-playing-canvas-webkit.png").write_bytes(app.session.screenshot_png())
