"""The Windows Installer package under Wine, in a prefix of its own: msiexec installs it for the
user without asking anything, a newer package replaces an older one and an older one is refused,
and an uninstall takes away the program, its Start-menu shortcut and its vedozi: keys.
KUV_MSI_PROGRAM names the Windows program to package; the windows tests run it (needs DISPLAY)."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PROGRAM = Path(os.environ.get("KUV_MSI_PROGRAM", ""))
SCHEME = r"HKCU\Software\Classes\vedozi"
PRODUCTS = r"HKCU\Software\Microsoft\Installer\Products"

pytestmark = pytest.mark.skipif(not PROGRAM.is_file(), reason="KUV_MSI_PROGRAM is not a file")


def build(version: str, out: Path) -> Path:
    subprocess.run([ROOT / "scripts" / "lib" / "windows-installer", PROGRAM, version, out],
                   check=True, capture_output=True, timeout=300)
    return out


class Prefix:
    """A new Wine prefix; Wine's menu builder is off, so nothing reaches this machine's menus."""

    def __init__(self, path: Path):
        self.env = dict(os.environ, WINEPREFIX=str(path), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        self.drive = path / "drive_c"
        path.mkdir()
        self.run("wineboot", "-i")
        local = self.windows_path(self.wine("cmd", "/c", "echo %LOCALAPPDATA%").stdout.strip())
        roaming = self.windows_path(self.wine("cmd", "/c", "echo %APPDATA%").stdout.strip())
        self.install_dir = local / "Programs" / "KUV Bot"
        self.shortcut = roaming / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "KUV Bot.lnk"

    def run(self, *args: str, check: bool = True, **env: str) -> subprocess.CompletedProcess:
        r = subprocess.run(args, env={**self.env, **env}, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, errors="replace", timeout=300)
        # Wine's server may outlive a command; waiting for it makes every change visible.
        subprocess.run(["wineserver", "-w"], env=self.env, check=True, timeout=300)
        assert not check or r.returncode == 0, f"{args}: {r.returncode}\n{r.stdout}\n{r.stderr}"
        return r

    def wine(self, *args: str, check: bool = True) -> subprocess.CompletedProcess:
        return self.run("wine", *args, check=check)

    def windows_path(self, path: str) -> Path:
        return Path(self.run("winepath", "-u", path).stdout.strip())

    def msiexec(self, *args: str | Path, check: bool = True) -> subprocess.CompletedProcess:
        return self.wine("msiexec", *(self.run("winepath", "-w", str(a)).stdout.strip()
                                      if isinstance(a, Path) else a for a in args), check=check)

    def query(self, key: str, *options: str) -> str | None:
        """What `reg query` prints of `key`, None when the key is missing; a read that fails for
        another reason fails the test with reg's words (in English, as matched here)."""
        r = self.run("wine", "reg", "query", key, *options, check=False, LC_ALL="C.UTF-8")
        if r.returncode == 0:
            return r.stdout.replace("\r", "")
        if r.returncode == 1 and "Unable to find the specified registry key" in r.stdout:
            return None
        raise AssertionError(f"reg query {key} failed: {r.returncode}\n{r.stdout}\n{r.stderr}")

    def values(self, key: str) -> dict[str, str] | None:
        """The REG_SZ values of `key` (None when the key is missing)."""
        text = self.query(key)
        if text is None:
            return None
        out = {}
        for line in text.splitlines():
            if line.startswith("    "):
                name, kind, *data = line.strip().split("    ")
                if kind == "REG_SZ":
                    out[name] = data[0] if data else ""
        return out

    def package_facts(self, msi: Path) -> dict[str, str]:
        """The package's word count (summary information) and Property table, read through the
        Installer's own scripting interface."""
        script = self.drive / "facts.vbs"
        script.write_text("\r\n".join([
            'Set i = CreateObject("WindowsInstaller.Installer")',
            f'p = "{self.run("winepath", "-w", str(msi)).stdout.strip()}"',
            'WScript.Echo "WordCount=" & i.SummaryInformation(p, 0).Property(15)',
            'Set v = i.OpenDatabase(p, 0).OpenView("SELECT Property, Value FROM Property")',
            "v.Execute", "Set r = v.Fetch", "Do Until r Is Nothing",
            'WScript.Echo r.StringData(1) & "=" & r.StringData(2)', "Set r = v.Fetch", "Loop", ""]))
        out = self.wine("cscript", "//nologo", r"C:\facts.vbs").stdout.replace("\r", "")
        return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)

    def installed_versions(self) -> list[int]:
        """The packed version of each product of this name that the Installer knows."""
        versions, name = [], None
        for line in (self.query(PRODUCTS, "/s") or "").splitlines():
            parts = line.strip().split("    ")
            if parts[0] == "ProductName":
                name = parts[-1]
            elif parts[0] == "Version" and name == "KUV Bot":
                versions.append(int(parts[-1], 16))
        return versions

    def close(self) -> None:
        """Ends the prefix's server and removes its folder in the temporary folder."""
        subprocess.run([ROOT / "cmake" / "wine-prefix", "end", self.env["WINEPREFIX"]],
                       env=self.env, check=True, timeout=60)


@pytest.fixture
def prefix(tmp_path):
    p = Prefix(tmp_path / "prefix")
    yield p
    p.close()


def msi_table(msi: Path, table: str) -> list[dict[str, str]]:
    """The rows of one table of the package, as msitools reads it."""
    out = subprocess.run(["msiinfo", "export", msi, table], check=True, capture_output=True,
                         text=True, timeout=60).stdout.splitlines()
    columns = out[0].split("\t")
    return [dict(zip(columns, line.split("\t") + [""] * len(columns))) for line in out[3:]]


def packed(major: int, minor: int, patch: int) -> int:
    return major << 24 | minor << 16 | patch


def test_installs_for_the_user_and_uninstalls_without_a_trace(prefix, tmp_path):
    msi = build("1.26.0", tmp_path / "kuv-desktop.msi")
    facts = prefix.package_facts(msi)
    # No administrator: the package says it needs no elevation and sets no ALLUSERS.
    assert int(facts["WordCount"]) & 8 and "ALLUSERS" not in facts, facts
    assert "WebView2" in facts["ARPCOMMENTS"]
    prefix.msiexec("/i", msi, "/qn")

    exe = prefix.install_dir / "kuv-desktop.exe"
    assert exe.stat().st_size == PROGRAM.stat().st_size
    assert b"KUV-PACKAGE-KIND:msi\0" in exe.read_bytes()
    assert (prefix.install_dir / "WebView2Loader.dll").is_file()
    assert (prefix.install_dir / "livekit_ffi.dll").is_file()
    # The shortcut starts the installed program.
    target = str(prefix.run("winepath", "-w", str(exe)).stdout.strip())
    link = prefix.shortcut.read_bytes()
    assert target.encode() in link or target.encode("utf-16-le") in link
    # The scheme, per user and as the program itself writes it at start.
    assert prefix.values(SCHEME) == {"(Default)": "URL:vaz.uvuvov.ozeriza protocol",
                                     "URL Protocol": ""}
    assert prefix.values(SCHEME + r"\DefaultIcon") == {"(Default)": target + ",0"}
    assert prefix.values(SCHEME + r"\shell\open\command") == {"(Default)": f'"{target}" "%1"'}
    assert prefix.values(r"HKLM\Software\Classes\vedozi") is None
    assert prefix.installed_versions() == [packed(1, 26, 0)]

    # What runs made in the program's data folder: the web view's profile stays the user's; the
    # downloaded updates go, by a removal of every file of "updates" (which Wine's Installer does
    # not carry out, since it takes no wildcards: the package's rows say it for Windows).
    data = prefix.install_dir.parent.parent / "vaz.uvuvov.ozeriza"
    (data / "EBWebView" / "Default").mkdir(parents=True)
    (data / "EBWebView" / "Default" / "Preferences").write_text("{}")
    directories = {r["Directory"]: r for r in msi_table(msi, "Directory")}
    assert (directories["UpdatesFolder"]["DefaultDir"],
            directories["UpdatesFolder"]["Directory_Parent"]) == ("updates", "DataFolder")
    assert (directories["DataFolder"]["DefaultDir"],
            directories["DataFolder"]["Directory_Parent"]) == ("vaz.uvuvov.ozeriza",
                                                               "LocalAppDataFolder")
    removals = {(r["FileName"], r["DirProperty"], r["InstallMode"])
                for r in msi_table(msi, "RemoveFile")}
    assert {("*", "UpdatesFolder", "2"), ("", "UpdatesFolder", "2")} <= removals, removals
    assert not any(d in ("DataFolder",) for _, d, _ in removals), removals

    prefix.msiexec("/x", msi, "/qn")
    assert (data / "EBWebView" / "Default" / "Preferences").is_file()
    assert not prefix.install_dir.exists()
    assert not prefix.shortcut.exists()
    assert prefix.values(SCHEME) is None
    assert prefix.values(r"HKCU\Software\vedozi") is None
    assert prefix.installed_versions() == []


def test_a_newer_package_replaces_the_older_and_an_older_one_is_refused(prefix, tmp_path):
    old = build("1.25.0", tmp_path / "old.msi")
    new = build("1.26.0-rc.2", tmp_path / "new.msi")
    prefix.msiexec("/i", old, "/qn")
    assert prefix.installed_versions() == [packed(1, 25, 0)]

    prefix.msiexec("/i", new, "/qn")
    assert prefix.installed_versions() == [packed(1, 26, 0)]
    assert prefix.shortcut.exists()
    assert prefix.values(SCHEME + r"\shell\open\command") is not None

    assert prefix.msiexec("/i", old, "/qn", check=False).returncode != 0
    assert prefix.installed_versions() == [packed(1, 26, 0)]


@pytest.mark.parametrize("version", ["1.256.0", "1.2", "1.2.3.4", "one.2.3"])
def test_a_version_the_installer_cannot_hold_is_refused(version, tmp_path):
    r = subprocess.run([ROOT / "scripts" / "lib" / "windows-installer", PROGRAM, version,
                        tmp_path / "x.msi"], capture_output=True, text=True, timeout=300)
    assert r.returncode != 0 and "cannot be a Windows Installer version" in r.stderr
    assert not (tmp_path / "x.msi").exists()
