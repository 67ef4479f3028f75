// The program behind a process's loader, against a fake /proc: Wine is not on the test machine,
// so its processes are written out as Wine leaves them (exe, cmdline, cwd, environ).

#include "capture/linux/process_image.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace kuv::capture {
namespace {

namespace fs = std::filesystem;

// Builds a fake /proc and two Wine prefixes under a fresh temporary directory, which TearDown
// removes.
class ProcessImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kuv-proc-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // canonical resolves the temporary path, so paths built from root_ have no symlinked parts and
    // compare as plain strings.
    root_ = fs::canonical(tmpl);
    // A Wine prefix whose C: is drive_c and Z: the root, as winecfg leaves it.
    prefix_ = root_ / "prefix";
    fs::create_directories(prefix_ / "dosdevices");
    // The relative link resolves from dosdevices, so c: is prefix/drive_c; z: is the real root,
    // making Z: plus an absolute path the Unix file itself.
    fs::create_symlink("../drive_c", prefix_ / "dosdevices" / "c:");
    fs::create_symlink("/", prefix_ / "dosdevices" / "z:");
    touch(prefix_ / "drive_c" / "Games" / "Space Game" / "SpaceGame.exe");
    // A second prefix at HOME/.wine, used when the environment has no WINEPREFIX; it has a c:
    // device but no z:.
    touch(root_ / "home" / ".wine" / "drive_c" / "Other" / "other.exe");
    touch(root_ / "steamapps" / "common" / "Native" / "native.bin");
    fs::create_directories(root_ / "home" / ".wine" / "dosdevices");
    fs::create_symlink("../drive_c", root_ / "home" / ".wine" / "dosdevices" / "c:");
    // An existing file for the Wine binary that a dynamic loader runs in one case.
    touch(root_ / "wine" / "wine64");
  }
  void TearDown() override { fs::remove_all(root_); }

  static void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  }

  // Process `pid` of the fake /proc.
  void process(int pid, const std::string& exe, const std::vector<std::string>& args,
               const fs::path& cwd, const std::vector<std::string>& env = {}) {
    const fs::path dir = root_ / "proc" / std::to_string(pid);
    fs::create_directories(dir);
    // The exe link's target need not exist, as for loader paths outside the fake root; the cwd
    // link is what relative program paths resolve against.
    fs::create_symlink(exe, dir / "exe");
    fs::create_directory_symlink(cwd, dir / "cwd");
    std::ofstream cmdline(dir / "cmdline", std::ios::binary);
    // cmdline and environ hold NUL-terminated entries; an empty list leaves an empty file.
    for (const auto& a : args) cmdline << a << '\0';
    std::ofstream environ(dir / "environ", std::ios::binary);
    for (const auto& e : env) environ << e << '\0';
  }

  std::optional<std::string> image(int pid) {
    // Points the lookup at the fake /proc instead of the real one.
    return program_image_path(static_cast<std::uint32_t>(pid), root_ / "proc");
  }

  fs::path root_;
  fs::path prefix_;
};

TEST_F(ProcessImageTest, WineProgramsMapToTheirFiles) {
  const std::string wine = "/usr/lib/wine/wine64";
  const std::string preloader = "/usr/lib/wine/wine64-preloader";
  const std::string env_prefix = "WINEPREFIX=" + prefix_.string();
  const std::string env_home = "HOME=" + (root_ / "home").string();
  const std::string space_game = (prefix_ / "drive_c/Games/Space Game/SpaceGame.exe").string();
  const std::string native = (root_ / "steamapps/common/Native/native.bin").string();
  // Z: followed by the native file's absolute path with backslashes, which maps back to the file
  // through the z: link.
  std::string z_path = "Z:" + native;
  std::replace(z_path.begin(), z_path.end(), '/', '\\');
  struct Case {
    const char* name;
    std::string exe;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"drive path, case as Windows spells it",
       preloader,
       {"C:\\GAMES\\space game\\spacegame.EXE", "-windowed"},
       {env_prefix},
       space_game},
      {"loader and preloader still in front",
       preloader,
       {preloader, wine, "C:\\Games\\Space Game\\SpaceGame.exe"},
       {env_prefix},
       space_game},
      {"device path prefix",
       wine,
       {"\\\\?\\C:\\Games\\Space Game\\SpaceGame.exe"},
       {env_prefix},
       space_game},
      {"Z: is the Unix root", wine, {z_path}, {env_prefix}, native},
      {"no WINEPREFIX: the home prefix",
       wine,
       {"C:\\Other\\other.exe"},
       {"X=1", env_home},
       (root_ / "home/.wine/drive_c/Other/other.exe").string()},
      {"Unix path", "/opt/wine/bin/wine", {"wine", native}, {}, native},
      {"path relative to the working directory", wine, {"native.bin"}, {env_prefix}, native},
      {"program file missing", wine, {"C:\\Games\\Gone\\gone.exe"}, {env_prefix}, std::nullopt},
      {"drive without a device", wine, {"D:\\game.exe"}, {env_prefix}, std::nullopt},
      {"drive path without any prefix", wine, {"C:\\Other\\other.exe"}, {}, std::nullopt},
      {"only the loaders", preloader, {preloader, wine}, {env_prefix}, std::nullopt},
      {"empty command line", wine, {}, {env_prefix}, std::nullopt},
  };
  // Each case gets its own pid, since its exe and cwd links cannot be created twice in one
  // directory.
  int pid = 100;
  for (const Case& c : cases) {
    process(pid, c.exe, c.args, root_ / "steamapps/common/Native", c.env);
    EXPECT_EQ(image(pid), c.expected) << c.name;
    ++pid;
  }
}

TEST_F(ProcessImageTest, LoaderStartedProgramsAndPlainOnes) {
  const std::string loader = "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2";
  const std::string native = (root_ / "steamapps/common/Native/native.bin").string();
  const fs::path game_dir = root_ / "steamapps/common/Native";
  struct Case {
    const char* name;
    std::string exe;
    std::vector<std::string> args;
    std::optional<std::string> expected;
  };
  // Loader options, including those taking a value, are skipped; relative programs resolve against
  // game_dir, e.g. ../Native/native.bin; a Wine binary behind the loader is followed to its Z:
  // argument, here with forward slashes.
  const Case cases[] = {
      {"absolute program", loader, {loader, native, "--fps", "5"}, native},
      {"options before a relative program",
       loader,
       {"ld.so", "--library-path", "/x", "--inhibit-cache", "--argv0", "game", "./native.bin"},
       native},
      {"musl loader", "/lib/ld-musl-x86_64.so.1", {"ld", "../Native/native.bin"}, native},
      {"loader running Wine",
       loader,
       {loader, (root_ / "wine/wine64").string(), "Z:" + native},
       native},
      {"no program", loader, {loader, "--list"}, std::nullopt},
      {"program missing", loader, {loader, "missing.bin"}, std::nullopt},
      {"loader as its own program", loader, {loader, loader}, std::nullopt},
      {"plain executable", native, {"anything"}, native},
  };
  int pid = 200;
  for (const Case& c : cases) {
    // Every process gets the same WINEPREFIX, so only the loader handling differs between cases.
    process(pid, c.exe, c.args, game_dir, {"WINEPREFIX=" + prefix_.string()});
    EXPECT_EQ(image(pid), c.expected) << c.name;
    ++pid;
  }
  // No directory exists for pid 999 under the fake /proc.
  EXPECT_EQ(image(999), std::nullopt) << "no such process";
  EXPECT_EQ(image(0), std::nullopt);
}

}  // namespace
}  // namespace kuv::capture
