"""A run whose every test was skipped ran nothing: it fails with the skips' reasons instead of
reading as passed. The conftest files import the hook."""

from __future__ import annotations

import pytest


@pytest.hookimpl(trylast=True)
def pytest_sessionfinish(session, exitstatus):
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    stats = reporter.stats if reporter else {}
    skipped = stats.get("skipped", [])
    ran = any(stats.get(k) for k in ("passed", "failed", "error", "xfailed", "xpassed"))
    if ran or not skipped or exitstatus != pytest.ExitCode.OK:
        return
    reasons = sorted({str(r.longrepr[2]) if isinstance(r.longrepr, tuple) else str(r.longrepr)
                      for r in skipped})
    reporter.write_line(f"nothing ran: all {len(skipped)} tests were skipped ({'; '.join(reasons)})",
                        red=True)
    session.exitstatus = pytest.ExitCode.TESTS_FAILED
