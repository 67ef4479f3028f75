/*
 * Exercises URL-scheme registration against a throwaway home directory. Each fixture test points
 * the registration's data and config roots into a fresh mkdtemp directory, calls
 * register_url_schemes, and reads back the .desktop entry under data/applications and the
 * mimeapps.list under config. The free tests check the text helpers directly: with_default_handler
 * edits list text, and desktop_exec_argument quotes a program path for the Exec line. The
 * registration record is built in SetUp, and a test may change its fields before registering
 * again.
 */
#include "lib/url_scheme.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kuv {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes. A missing file gives an empty string rather than an exception, so
// a file that was never written shows up as a failed comparison.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, which is why the template lives in a mutable
    // std::string and the result is taken from its return value.
    std::string t = (fs::temp_directory_path() / "kuv-xdg-XXXXXX").string();
    root_ = ::mkdtemp(t.data());
    // Positional aggregate: the list with the one scheme, the id that names the .desktop file and
    // the list value, a name, the program path that lands in Exec, then the data and config roots
    // inside the temp home.
    reg_ = {{"vedozi"},      "vaz.uvuvov.ozeriza", "KUV Bot", "/opt/kuv/kuv-desktop",
            root_ + "/data", root_ + "/config"};
  }
  void TearDown() override {
    std::error_code ec;
    // Owner permissions are restored first so remove_all can descend into anything a test locked
    // down; the error_code overload keeps a failure here from throwing out of teardown.
    fs::permissions(root_, fs::perms::owner_all, ec);
    fs::remove_all(root_);
  }
  // The entry is named after the registration id plus .desktop, inside data/applications.
  std::string entry_path() const { return root_ + "/data/applications/vaz.uvuvov.ozeriza.desktop"; }
  std::string list_path() const { return root_ + "/config/mimeapps.list"; }

  std::string root_;
  UrlSchemeRegistration reg_;
};

TEST_F(TempHome, WritesEntryAndDefaultHandler) {
  ASSERT_TRUE(register_url_schemes(reg_).ok());
  const auto entry = slurp(entry_path());
  EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(entry.find("\nExec=\"/opt/kuv/kuv-desktop\" %u\n"), std::string::npos);
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/vedozi;\n"), std::string::npos);
  EXPECT_NE(entry.find("\nIcon=vaz.uvuvov.ozeriza\n"), std::string::npos);
  // The list is created from nothing, so it holds exactly one section with one key; the trailing
  // semicolon ends the value's list of desktop files.
  EXPECT_EQ(slurp(list_path()),
            "[Default Applications]\nx-scheme-handler/vedozi=vaz.uvuvov.ozeriza.desktop;\n");
  // Nothing half-written is left beside them.
  for (const auto& e : fs::directory_iterator(root_ + "/data/applications"))
    EXPECT_EQ(e.path().filename(), "vaz.uvuvov.ozeriza.desktop");
}

TEST_F(TempHome, KeepsOtherEntriesAndOverwritesAnOlderOwnOne) {
  fs::create_directories(root_ + "/config");
  // Seeds a list with a comment, another section, and two earlier values for the same scheme, the
  // second written with spaces around the equals sign.
  std::ofstream(list_path()) << "# mine\n[Added Associations]\ntext/plain=gedit.desktop;\n"
                                "[Default Applications]\ntext/html=firefox.desktop\n"
                                "x-scheme-handler/vedozi=old-kuv.desktop;\n"
                                "x-scheme-handler/https=firefox.desktop\n"
                                "x-scheme-handler/vedozi = older.desktop\n";
  ASSERT_TRUE(register_url_schemes(reg_).ok());
  // Everything else keeps its place and order; the first own key is rewritten in place and the
  // later duplicate, spaces and all, is dropped.
  EXPECT_EQ(slurp(list_path()),
            "# mine\n[Added Associations]\ntext/plain=gedit.desktop;\n"
            "[Default Applications]\ntext/html=firefox.desktop\n"
            "x-scheme-handler/vedozi=vaz.uvuvov.ozeriza.desktop;\n"
            "x-scheme-handler/https=firefox.desktop\n");
}

TEST(MimeAppsList, AddsTheSectionOrTheKeyWhereMissing) {
  // Text with no Default Applications section and no final newline gets a newline, a blank line
  // and a new section appended at the end.
  EXPECT_EQ(
      with_default_handler("[Added Associations]\na/b=c.desktop;", "x-scheme-handler/v", "k"),
      "[Added Associations]\na/b=c.desktop;\n\n[Default Applications]\nx-scheme-handler/v=k;\n");
  // When the section exists, the key goes at the end of that section, before the next header, not
  // at the end of the file.
  EXPECT_EQ(with_default_handler("[Default Applications]\na/b=c\n[Other]\nx=y\n",
                                 "x-scheme-handler/v", "k"),
            "[Default Applications]\na/b=c\nx-scheme-handler/v=k;\n[Other]\nx=y\n");
}

TEST_F(TempHome, MovedProgramRewritesThePath) {
  ASSERT_TRUE(register_url_schemes(reg_).ok());
  // A path containing a space; the second registration must replace the old Exec line, so no trace
  // of /opt/kuv may remain.
  reg_.program_path = "/home/u/Apps/KUV Bot/kuv-desktop";
  ASSERT_TRUE(register_url_schemes(reg_).ok());
  const auto entry = slurp(entry_path());
  EXPECT_EQ(entry.find("/opt/kuv"), std::string::npos);
  EXPECT_NE(entry.find("\nExec=\"/home/u/Apps/KUV Bot/kuv-desktop\" %u\n"), std::string::npos);
}

TEST(DesktopExec, QuotesPathsThatCouldInject) {
  // Each expected value is written inside double quotes. Quote, dollar, backtick and backslash
  // each get an escaping backslash, and every backslash is doubled again by the key-file escaping,
  // so one quote becomes two backslashes plus the quote. % is doubled, a newline is written as
  // backslash-n, and UTF-8 text passes unchanged.
  struct Case {
    std::string path, exec;
  } cases[] = {
      {"/opt/a b/p", "\"/opt/a b/p\""},
      {"/x/\"q\"/p", "\"/x/\\\\\"q\\\\\"/p\""},
      {"/x/$HOME`id`/p", "\"/x/\\\\$HOME\\\\`id\\\\`/p\""},
      {"/x/100%u/p", "\"/x/100%%u/p\""},
      {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
      {"/x/new\nline", "\"/x/new\\nline\""},
      {"/x/ü/p", "\"/x/ü/p\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = desktop_exec_argument(c.path);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.exec);
  }
  // Invalid UTF-8 and a control character other than newline are refused rather than quoted; the
  // explicit length 4 keeps the \x01 byte in the string.
  EXPECT_FALSE(desktop_exec_argument("/x/\xFF").ok());
  EXPECT_FALSE(desktop_exec_argument(std::string("/x/\x01", 4)).ok());
}

TEST_F(TempHome, UnwritableLocationFailsWithTheReason) {
  // A file where the directory should be cannot be written by anyone.
  fs::create_directories(root_ + "/data");
  std::ofstream(root_ + "/data/applications") << "not a directory";
  auto r = register_url_schemes(reg_);
  ASSERT_FALSE(r.ok());
  // The error text carries the operation's name, so a caller can tell which step failed.
  EXPECT_NE(r.error().find("URL-scheme registration"), std::string::npos);
}

TEST_F(TempHome, LinkedMimeAppsListStaysLinked) {
  fs::create_directories(root_ + "/config");
  fs::create_directories(root_ + "/dotfiles");
  std::ofstream(root_ + "/dotfiles/mimeapps.list") << "[Default Applications]\na/b=c\n";
  // mimeapps.list is a symlink into another directory; the link must survive and the new key must
  // land in its target, so registration has to write through the link rather than replace it.
  fs::create_symlink(root_ + "/dotfiles/mimeapps.list", list_path());
  ASSERT_TRUE(register_url_schemes(reg_).ok());
  EXPECT_TRUE(fs::is_symlink(list_path()));
  EXPECT_NE(slurp(root_ + "/dotfiles/mimeapps.list").find("x-scheme-handler/vedozi="),
            std::string::npos);
}

}  // namespace
}  // namespace kuv
