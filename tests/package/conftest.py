"""The release tests reuse the end-to-end helpers (program environments, the HTTPS feed)."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))

from nothing_ran import pytest_sessionfinish  # noqa: E402,F401
