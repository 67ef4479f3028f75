/*
 * Tests the Linux URL-scheme registration by having register_url_schemes write a desktop entry,
 * themed icons and a mimeapps.list default under a fresh temporary root, then reading those files
 * back. The TempHome fixture creates that root with mkdtemp for each test and points a
 * registration at it. The string helpers with_default_handler and desktop_exec_argument are tested
 * without touching disk. Most tests cover how a program path is spelled on the Exec line: bare,
 * quoted, through a symlink, through /bin/sh -c, or refused with a reason.
 */
#include "shell/linux/url_scheme.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kuv {
namespace {

namespace fs = std::filesystem;

// Reads in binary so comparisons, including the icon bytes, see exactly what was written.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each icon gets different contents so every installed file can be matched to its size.
constexpr std::uint8_t kIcon32[] = {0x89, 'P', 'N', 'G', 32};
constexpr std::uint8_t kIcon256[] = {0x89, 'P', 'N', 'G', 1, 0};

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "kuv-xdg-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, which is why it gets the mutable buffer of t.
    root_ = ::mkdtemp(t.data());
    // Positional fields: scheme list, application id used in every file name, display name,
    // program path, data and config homes under the root, and icons keyed by pixel size.
    reg_ = {{"vedozi"},
            "vaz.uvuvov.ozeriza",
            "KUV Bot",
            "/opt/kuv/kuv-desktop",
            root_ + "/data",
            root_ + "/config",
            {{32, kIcon32}, {256, kIcon256}},
            ""};
  }
  void TearDown() override {
    std::error_code ec;
    // Owner permissions are restored first so that a directory left without them can still be
    // removed; failure is ignored.
    fs::permissions(root_, fs::perms::owner_all, ec);
    fs::remove_all(root_);
  }
  std::string entry_path() const { return root_ + "/data/applications/vaz.uvuvov.ozeriza.desktop"; }
  std::string list_path() const { return root_ + "/config/mimeapps.list"; }

  std::string root_;
  UrlSchemeRegistration reg_;
};

TEST_F(TempHome, WritesEntryAndDefaultHandler) {
  ASSERT_TRUE(register_url_schemes(reg_).ok());
  const auto entry = slurp(entry_path());
  EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
  // %u is the field code through which the launcher hands over the URL.
  EXPECT_NE(entry.find("\nExec=/opt/kuv/kuv-desktop %u\n"), std::string::npos);
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/vedozi;\n"), std::string::npos);
  EXPECT_NE(entry.find("\nIcon=vaz.uvuvov.ozeriza\n"), std::string::npos);
  // Created from nothing, the list holds just the section header and the one key, with a trailing
  // semicolon.
  EXPECT_EQ(slurp(list_path()),
            "[Default Applications]\nx-scheme-handler/vedozi=vaz.uvuvov.ozeriza.desktop;\n");
  // The icon it names is in the user's theme, at each size.
  EXPECT_EQ(slurp(root_ + "/data/icons/hicolor/32x32/apps/vaz.uvuvov.ozeriza.png"),
            std::string(std::begin(kIcon32), std::end(kIcon32)));
  EXPECT_EQ(slurp(root_ + "/data/icons/hicolor/256x256/apps/vaz.uvuvov.ozeriza.png"),
            std::string(std::begin(kIcon256), std::end(kIcon256)));
  // Nothing half-written is left beside them, and a plain path needs no link.
  for (const auto& e : fs::directory_iterator(root_ + "/data/applications"))
    EXPECT_EQ(e.path().filename(), "vaz.uvuvov.ozeriza.desktop");
  // This directory exists only when a link is needed.
  EXPECT_FALSE(fs::exists(root_ + "/data/vaz.uvuvov.ozeriza"));
}

TEST_F(TempHome, KeepsOtherEntriesAndOverwritesAnOlderOwnOne) {
  fs::create_directories(root_ + "/config");
  // The existing list has a comment, another section, other defaults, and two earlier values for
  // the same key, the second with spaces around "=".
  std::ofstream(list_path()) << "# mine\n[Added Associations]\ntext/plain=gedit.desktop;\n"
                                "[Default Applications]\ntext/html=firefox.desktop\n"
                                "x-scheme-handler/vedozi=old-kuv.desktop;\n"
                                "x-scheme-handler/https=firefox.desktop\n"
                                "x-scheme-handler/vedozi = older.desktop\n";
  ASSERT_TRUE(register_url_schemes(reg_).ok());
  // The first duplicate is replaced where it stood, the spaced one is dropped, and every other
  // line is kept byte for byte.
  EXPECT_EQ(slurp(list_path()),
            "# mine\n[Added Associations]\ntext/plain=gedit.desktop;\n"
            "[Default Applications]\ntext/html=firefox.desktop\n"
            "x-scheme-handler/vedozi=vaz.uvuvov.ozeriza.desktop;\n"
            "x-scheme-handler/https=firefox.desktop\n");
}

TEST(MimeAppsList, AddsTheSectionOrTheKeyWhereMissing) {
  // With no [Default Applications] section, a newline ends the unterminated last line, then a
  // blank line and the new section are appended.
  EXPECT_EQ(
      with_default_handler("[Added Associations]\na/b=c.desktop;", "x-scheme-handler/v", "k"),
      "[Added Associations]\na/b=c.desktop;\n\n[Default Applications]\nx-scheme-handler/v=k;\n");
  // With the section present, the key goes at the end of that section, before [Other], not at the
  // end of the file.
  EXPECT_EQ(with_default_handler("[Default Applications]\na/b=c\n[Other]\nx=y\n",
                                 "x-scheme-handler/v", "k"),
            "[Default Applications]\na/b=c\nx-scheme-handler/v=k;\n[Other]\nx=y\n");
}

TEST_F(TempHome, APathThatNeedsQuotingIsReachedThroughALink) {
  ASSERT_TRUE(register_url_schemes(reg_).ok());
  // The link lives in a directory named after the application id inside the data home.
  const std::string link = root_ + "/data/vaz.uvuvov.ozeriza/kuv-desktop";
  // A space, a percent that would read as a field code, and a byte that is not UTF-8 each force
  // the link.
  for (const std::string path : {"/home/u/Apps/KUV Bot/kuv-desktop", "/x/100%u/p", "/x/\xFF/p"}) {
    SCOPED_TRACE(path);
    reg_.program_path = path;
    ASSERT_TRUE(register_url_schemes(reg_).ok());
    const auto entry = slurp(entry_path());
    EXPECT_EQ(entry.find("/opt/kuv"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=" + link + " %u\n"), std::string::npos);
    // Every call repoints the link at the current program path.
    EXPECT_EQ(fs::read_symlink(link), path);
  }
  // Moved back to a plain path: named directly again.
  reg_.program_path = "/opt/kuv2/kuv-desktop";
  ASSERT_TRUE(register_url_schemes(reg_).ok());
  EXPECT_NE(slurp(entry_path()).find("\nExec=/opt/kuv2/kuv-desktop %u\n"), std::string::npos);
}

TEST_F(TempHome, ADataHomeThatIsNoPlainPathPutsTheLinkUnderHome) {
  // The data home itself needs quoting here, so the link falls back to home's .local/share.
  reg_.home = root_ + "/home";
  reg_.program_path = "/x/100% sure/kuv-desktop";
  const std::string usual = root_ + "/home/.local/share/vaz.uvuvov.ozeriza/kuv-desktop";
  for (const std::string data : {"/data%home", "/data home", "/data\"quoted\""}) {
    SCOPED_TRACE(data);
    reg_.data_home = root_ + data;
    ASSERT_TRUE(register_url_schemes(reg_).ok());
    const auto entry = slurp(reg_.data_home + "/applications/vaz.uvuvov.ozeriza.desktop");
    EXPECT_NE(entry.find("\nExec=" + usual + " %u\n"), std::string::npos) << entry;
    EXPECT_EQ(fs::read_symlink(usual), reg_.program_path);
  }
}

TEST_F(TempHome, WithNoPlainPlaceForALinkTheEntryRunsTheProgramThroughSh) {
  // Both home and data home contain "%", so there is no plain place for a link.
  reg_.home = root_ + "/ho%me";
  reg_.data_home = reg_.home + "/.local/share";
  for (const std::string path : {"/x/100% sure/kuv-desktop", "/x/\xFF\\\"$`/kuv-desktop"}) {
    SCOPED_TRACE(path);
    reg_.program_path = path;
    ASSERT_TRUE(register_url_schemes(reg_).ok());
    const auto entry = slurp(reg_.data_home + "/applications/vaz.uvuvov.ozeriza.desktop");
    const auto from = entry.find("\nExec=") + 6;
    const std::string exec = entry.substr(from, entry.find('\n', from) - from);
    EXPECT_TRUE(exec.starts_with("/bin/sh -c ") && exec.ends_with(" %u")) << exec;
    // Launchers expand every "%" and want UTF-8: the line holds only ASCII and its one %u.
    EXPECT_EQ(exec.find('%'), exec.size() - 2) << exec;
    for (char c : exec) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << exec;
    EXPECT_FALSE(fs::exists(reg_.data_home + "/vaz.uvuvov.ozeriza/kuv-desktop"));
  }
  // A path that no spelling carries ends the registration with the reason.
  reg_.program_path = "/x/line\nbreak/kuv-desktop";
  auto r = register_url_schemes(reg_);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("control character"), std::string::npos) << r.error();
}

TEST(DesktopExec, QuotesPathsThatCouldInjectAndOnlyThose) {
  struct Case {
    std::string path, exec;
  } cases[] = {
      {"/opt/kuv-1.2/kuv_desktop+x,y:z@w", "/opt/kuv-1.2/kuv_desktop+x,y:z@w"},
      {"/x/ü/p", "/x/ü/p"},
      {"/opt/a b/p", "\"/opt/a b/p\""},
      {"/x/\"q\"/p", "\"/x/\\\\\"q\\\\\"/p\""},
      {"/x/$HOME`id`/p", "\"/x/\\\\$HOME\\\\`id\\\\`/p\""},
      {"/x/100%u/p", "\"/x/100%%u/p\""},
      {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
      {"/x/new\nline", "\"/x/new\\nline\""},
      {"/x/'q'~/p", "\"/x/'q'~/p\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = desktop_exec_argument(c.path);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.exec);
  }
  // Invalid UTF-8 and control characters are refused rather than quoted.
  EXPECT_FALSE(desktop_exec_argument("/x/\xFF").ok());
  EXPECT_FALSE(desktop_exec_argument(std::string("/x/\x01", 4)).ok());
}

TEST_F(TempHome, UnwritableLocationFailsWithTheReason) {
  // A file where the directory should be cannot be written by anyone.
  fs::create_directories(root_ + "/data");
  std::ofstream(root_ + "/data/applications") << "not a directory";
  auto r = register_url_schemes(reg_);
  ASSERT_FALSE(r.ok());
  // The error names the step that failed.
  EXPECT_NE(r.error().find("URL-scheme registration"), std::string::npos);
}

TEST_F(TempHome, LinkedMimeAppsListStaysLinked) {
  fs::create_directories(root_ + "/config");
  fs::create_directories(root_ + "/dotfiles");
  std::ofstream(root_ + "/dotfiles/mimeapps.list") << "[Default Applications]\na/b=c\n";
  fs::create_symlink(root_ + "/dotfiles/mimeapps.list", list_path());
  ASSERT_TRUE(register_url_schemes(reg_).ok());
  // The write goes through the link to its target and does not replace the link with a plain file.
  EXPECT_TRUE(fs::is_symlink(list_path()));
  EXPECT_NE(slurp(root_ + "/dotfiles/mimeapps.list").find("x-scheme-handler/vedozi="),
            std::string::npos);
}

}  // namespace
}  // namespace kuv
