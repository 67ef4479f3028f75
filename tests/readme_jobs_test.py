"""The README's Windows build and test commands stay within KUV_JOBS as the scripts do: each
`cmake --build` and `ctest` there names its jobs (CMake's build presets cannot take them from the
environment)."""

from pathlib import Path

README = Path(__file__).resolve().parents[1] / "README.md"


def test_build_and_test_commands_name_their_jobs():
    text = README.read_text()
    section = text[text.index("## The Windows build"):]
    section = section[:section.find("\n## ", 1)]
    commands = []
    for line in section.splitlines():
        if not line.startswith("    "):
            continue
        for part in line.strip().split("&&"):
            part = part.strip()
            if part.startswith(("cmake --build", "ctest ")):
                commands.append(part.split("#")[0].strip())
    assert any("--preset windows" in c for c in commands), commands
    unbounded = [c for c in commands if " -j " not in f" {c} "]
    assert not unbounded, unbounded
