"""Builds the program a benchmark starts, so its figures are of the sources as they are."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]


def build_program() -> None:
    """The ci build's page and kuv-desktop (a no-op when nothing changed); KUV_DESKTOP skips it."""
    if os.environ.get("KUV_DESKTOP"):
        return
    jobs = os.environ.get("KUV_JOBS") or str(os.cpu_count() or 1)
    for command in (["cmake", "--preset", "ci"],
                    ["cmake", "--build", "--preset", "ci", "--target", "web-dist"],
                    ["cmake", "--build", "--preset", "ci", "-j", jobs, "--target", "kuv-desktop"]):
        subprocess.run(command, cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
