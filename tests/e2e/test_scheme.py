"""The program's own origin serves the embedded dashboard files as the page fetches them."""

from __future__ import annotations

from pathlib import Path

from kuv import ROOT

FETCH_JS = """
const [paths, done] = arguments;
Promise.all(paths.map(async (p) => {
  const r = await fetch(p, {cache: 'no-store'});
  const body = new Uint8Array(await r.arrayBuffer());
  return [p, r.status, r.headers.get('content-type'), body.length,
          new TextDecoder().decode(body.slice(0, 15))];
})).then(done, (e) => done(String(e)));
"""


def test_files_are_served_with_their_types_and_fallbacks(app):
    dist = ROOT / "web" / "dist"
    index = (dist / "index.html").read_bytes()
    script = next((dist / "assets").glob("*.js"))
    style = next((dist / "assets").glob("*.css"), None)
    cases = {
        "/": ("text/html", len(index)),
        "/index.html/": ("text/html", len(index)),
        "/index%2Ehtml": ("text/html", len(index)),
        "/settings": ("text/html", len(index)),              # no such file: the entry document
        "/locales/de/no-such-file.json": ("text/html", len(index)),
        "/locales/de/common.json": ("application/json",
                                    (dist / "locales/de/common.json").stat().st_size),
        f"/assets/{script.name}": ("text/javascript", script.stat().st_size),
        "/favicon.svg": ("image/svg+xml", (dist / "favicon.svg").stat().st_size),
    }
    if style:
        cases[f"/assets/{style.name}"] = ("text/css", style.stat().st_size)
    got = app.session.execute_async(FETCH_JS, list(cases), timeout=60)
    assert not isinstance(got, str), got
    for path, status, ctype, size, _head in got:
        want_type, want_size = cases[path]
        assert (status, ctype, size) == (200, want_type, want_size), path


def test_other_hosts_of_the_scheme_are_not_served(app):
    got = app.session.execute_async(FETCH_JS, ["kuv://elsewhere/index.html"], timeout=60)
    # Cross-origin and not ours: either the fetch fails or nothing is answered.
    assert isinstance(got, str) or got[0][1] == 404
