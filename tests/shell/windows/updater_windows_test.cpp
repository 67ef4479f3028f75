// The updater on Windows under Wine: its feed entry, and the road from download through
// verification to the Windows Installer, with packages signed at build time by minisign. WinHTTP
// cannot reach a local https server here (no trusted root), so an in-memory client serves the
// feed and the package; the installer is recording_installer.exe standing in for msiexec.
#include <windows.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "base/text.h"
#include "child.h"
#include "shell/updater.h"
#include "shell/windows/msi_installer.h"

namespace kuv::win {
namespace {

using json = nlohmann::json;
using testing::read_file;
using testing::sibling;
using testing::TempDir;

// Directory set at build time that holds package.msi, its .minisig and key.pub; SetUp reads all
// three from it.
const std::string kSigned = KUV_TEST_SIGNED_DIR;

std::string base64(const std::string& bytes) {
  // The updater's settings and the feed's signature field both take base64 text, so the key file
  // and the minisig file are each encoded whole.
  return encode_base64(bytes);
}

// The whole of a file whose path may be outside the ANSI code page.
std::string read_wide(const std::wstring& path) {
  // The result stays empty if the file cannot be opened, so a record the recorder never wrote
  // compares as empty rather than failing here.
  std::string out;
  if (FILE* f = _wfopen(path.c_str(), L"rb")) {
    char buf[4096];
    // fread returns 0 at the end of the file or on an error, and either one ends the loop.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof(buf), f)) > 0;) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each '\n' but not a '\r', and keeps a last line that has no newline.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Serves fixed bodies by URL; "stall" sends a piece and then waits for the stop.
class MemoryHttp final : public HttpClient {
 public:
  // Keyed by the full URL. A URL that is missing from the map fails the transfer with "no "
  // followed by the URL.
  std::map<std::string, std::string> bodies;

  // Ignores the size limit and the stop flag and answers at once.
  Result<std::string> get(const std::string& url, std::size_t, const std::atomic<bool>&) override {
    auto it = bodies.find(url);
    if (it == bodies.end()) return error("no " + url);
    return it->second;
  }
  Result<void> download(const std::string& url, const BodySink& sink, std::uint64_t max_bytes,
                        const std::atomic<bool>& stop, const DownloadProgress& progress) override {
    // The stall URL writes 7 bytes and reports progress of 7 with no total before it waits. The
    // second test's progress callback calls shutdown during that report, and the loop then polls
    // stop every 10 ms for up to 6000 rounds, about 60 s.
    if (url == "https://updates.test/stall") {
      if (auto w = sink("partial", 7); !w) return w;
      if (progress) progress(7, 7, std::nullopt);
      for (int i = 0; i < 6000 && !stop; ++i) Sleep(10);
      return error(stop ? "the program is closing" : "never stopped");
    }
    auto it = bodies.find(url);
    if (it == bodies.end()) return error("no " + url);
    // A body over the limit is refused before any byte reaches the sink, so no partial file is
    // written.
    if (it->second.size() > max_bytes) return error("too large");
    if (auto w = sink(it->second.data(), it->second.size()); !w) return w;
    // Reports the whole body as received, with its size as the known total.
    if (progress) progress(it->second.size(), it->second.size(), it->second.size());
    return {};
  }
};

// Version 2.0.0 is above the 1.26.0 that every test gives as current, so each check finds an
// update.
json feed(const json& platforms) {
  return {
      {"version", "2.0.0"}, {"notes", "n"}, {"pub_date", "2026-12-01"}, {"platforms", platforms}};
}

TEST(WindowsUpdater, TakesTheMsiEntryThenTheTwoPartOne) {
  const UpdaterSettings defaults;
  EXPECT_EQ(defaults.os_arch, "windows-x86_64");
  EXPECT_EQ(defaults.kind, "msi");
  const json msi = {{"url", "https://u/msi"}, {"signature", "s"}};
  const json plain = {{"url", "https://u/plain"}, {"signature", "s"}};
  const struct {
    json platforms;
    const char* url;  // null: the check fails
  } cases[] = {
      {{{"windows-x86_64", plain}, {"windows-x86_64-msi", msi}}, "https://u/msi"},
      {{{"windows-x86_64", plain}, {"linux-x86_64-deb", msi}}, "https://u/plain"},
      {{{"windows-x86_64-exe", msi}, {"windows-aarch64-msi", msi}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platforms.dump());
    // The outer result fails on a bad feed. The inner optional tells whether an update is offered
    // at all.
    auto r = parse_update_feed(feed(c.platforms).dump(), "1.26.0", defaults.os_arch, defaults.kind);
    if (!c.url) {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().find("windows-x86_64-msi or windows-x86_64"), std::string::npos)
          << r.error();
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->url, c.url);
  }
}

class WindowsUpdaterRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    package = read_file(kSigned + "/package.msi");
    ASSERT_FALSE(package.empty());
    signature = base64(read_file(kSigned + "/package.msi.minisig"));
    key = base64(read_file(kSigned + "/key.pub"));
    // The recorder learns its record path from this variable and writes a copy of the package it
    // read to the same path plus ".package".
    ASSERT_TRUE(SetEnvironmentVariableW(L"KUV_RECORD_FILE", record.c_str()));
    // Each test must start with no downloads directory, so files() is empty until the updater
    // creates one.
    ASSERT_EQ(GetFileAttributesW(downloads.c_str()), INVALID_FILE_ATTRIBUTES)
        << "an earlier test left its downloads";
  }
  // Emptied here and not by the updater, whose clean-up is under test.
  void TearDown() override {
    for (const auto& name : files()) {
      const std::wstring p = downloads + L"\\" + name;
      // DeleteFileW fails on a read-only file, and the updater seals its downloads read-only, so
      // the attribute is cleared first.
      SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
      EXPECT_TRUE(DeleteFileW(p.c_str())) << narrow(name) << ": " << GetLastError();
    }
    // Succeeds only once the directory is empty, which the loop above ensures.
    RemoveDirectoryW(downloads.c_str());
    DeleteFileW(record.c_str());
    DeleteFileW((record + L".package").c_str());
  }

  // An updater whose feed offers `url` with `sig`.
  std::shared_ptr<Updater> updater(const std::string& url, const std::string& sig) {
    // Replaces any earlier feed, so a second updater in the same test sees the latest URL and
    // signature.
    http->bodies["https://updates.test/latest.json"] =
        feed({{"windows-x86_64-msi", {{"url", url}, {"signature", sig}}}}).dump();
    UpdaterSettings s;
    s.feed_url = "https://updates.test/latest.json";
    s.public_key_base64 = key;
    s.current_version = "1.26.0";
    s.download_dir = narrow(downloads);
    // The installer runs the recorder in place of msiexec.
    return std::make_shared<Updater>(s, http, make_msi_installer(recorder));
  }

  std::vector<std::wstring> files() const {
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((downloads + L"\\*").c_str(), &found);
    // A missing downloads directory lists as no files.
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
      const std::wstring n = found.cFileName;
      if (n != L"." && n != L"..") out.push_back(n);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return out;
  }

  // The check mark puts every path outside the ANSI code page, so narrow/wide conversions and
  // read_wide are exercised.
  TempDir dir{L"updater ✓"};
  const std::wstring downloads = dir.path() + L"\\updates";
  const std::wstring record = dir.path() + L"\\installer.txt";
  const std::wstring recorder = sibling(L"recording_installer.exe");
  std::shared_ptr<MemoryHttp> http = std::make_shared<MemoryHttp>();
  std::string package, signature, key;
};

TEST_F(WindowsUpdaterRoad, VerifiedPackageGoesToMsiexecUnchangeable) {
  http->bodies["https://updates.test/KUV.msi"] = package;
  auto u = updater("https://updates.test/KUV.msi", signature);
  ASSERT_TRUE(u->check());
  auto d = u->download({});
  ASSERT_TRUE(d) << d.error();
  const auto names = files();
  ASSERT_EQ(names.size(), 1u);
  // rfind starting at position 0 tests for a prefix: it returns 0 only if the name starts with
  // "kuv-bot-update-".
  EXPECT_EQ(narrow(names[0]).rfind("kuv-bot-update-", 0), 0u);
  EXPECT_EQ(narrow(names[0].substr(names[0].size() - 4)), ".msi");
  const std::wstring path = downloads + L"\\" + names[0];

  // Between verification and the installer nothing can write, replace or remove the file.
  for (DWORD access : {DWORD{GENERIC_WRITE}, DWORD{DELETE}}) {
    HANDLE h =
        CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << "opened with access " << access;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  EXPECT_FALSE(MoveFileW(path.c_str(), (path + L".moved").c_str()));

  ASSERT_TRUE(u->install());
  // The record appears only after the recorder has run, so the test polls up to 1200 × 50 ms,
  // about 60 s.
  for (int i = 0; i < 1200 && GetFileAttributesW(record.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
    Sleep(50);
  // The recorder's lines are its own path followed by the arguments it was given.
  EXPECT_EQ(lines_of(read_wide(record)),
            (std::vector<std::string>{narrow(recorder), "/i", narrow(path), "/passive",
                                      "/promptrestart"}));
  // The installer could read it while this run held it, and read the verified bytes.
  EXPECT_TRUE(read_wide(record + L".package") == package);

  // msiexec may still need the package after this run ends: it stays until a later start.
  u.reset();
  EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
  auto next = updater("https://updates.test/KUV.msi", signature);
  // A fresh updater's start-up clean-up is what removes it.
  next->remove_stale_downloads();
  EXPECT_TRUE(files().empty());
}

TEST_F(WindowsUpdaterRoad, RefusedOrCancelledDownloadsLeaveNoFileAndInstallNothing) {
  // One byte appended to the signed package makes verification fail.
  http->bodies["https://updates.test/tampered.msi"] = package + "!";
  const struct {
    const char* name;
    std::string url, sig, expect;
  } cases[] = {
      {"tampered package", "https://updates.test/tampered.msi", signature, "does not verify"},
      {"closed while downloading", "https://updates.test/stall", signature, "closing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = updater(c.url, c.sig);
    ASSERT_TRUE(u->check());
    // For the stall case, the callback checks that the partial file already exists and then shuts
    // down from inside the transfer.
    auto d = u->download([&](std::uint64_t, std::uint64_t, std::optional<std::uint64_t>) {
      if (c.url.ends_with("stall")) {
        EXPECT_EQ(files().size(), 1u);
        u->shutdown();
      }
    });
    ASSERT_FALSE(d);
    EXPECT_NE(d.error().find(c.expect), std::string::npos) << d.error();
    // Both failures must remove what was written.
    EXPECT_TRUE(files().empty());
    EXPECT_FALSE(u->install());
  }
  // The installer never ran in either case, since the record file was never created.
  EXPECT_EQ(GetFileAttributesW(record.c_str()), INVALID_FILE_ATTRIBUTES) << "the installer ran";
}

TEST_F(WindowsUpdaterRoad, StartRemovesLeftoversButNotFilesInUse) {
  ASSERT_TRUE(CreateDirectoryW(downloads.c_str(), nullptr));
  const auto put = [&](const wchar_t* name, DWORD attributes) {
    const std::wstring p = downloads + L"\\" + name;
    // Sharing 0 with CREATE_NEW leaves no handle open after CloseHandle, so these files look like
    // leftovers.
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(h, "partial", 7, &n, nullptr);
    CloseHandle(h);
    return p;
  };
  put(L"kuv-bot-update-Crash1.msi", FILE_ATTRIBUTE_NORMAL);
  put(L"kuv-bot-update-Sealed.msi", FILE_ATTRIBUTE_READONLY);
  // A download another running instance writes, and one it has sealed and reads.
  const std::wstring writing = put(L"kuv-bot-update-Alive1.msi", FILE_ATTRIBUTE_NORMAL);
  const std::wstring reading = put(L"kuv-bot-update-Alive2.msi", FILE_ATTRIBUTE_READONLY);
  // The writer keeps GENERIC_WRITE open and shares only reading. The reader shares only reading
  // too, so neither file can be deleted while its handle is held.
  HANDLE writer = CreateFileW(writing.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  HANDLE reader = CreateFileW(reading.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);

  updater("https://updates.test/KUV.msi", signature)->remove_stale_downloads();
  auto left = files();
  // FindFirstFileW gives no promised order, so the names are sorted before comparing.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::wstring>{L"kuv-bot-update-Alive1.msi",
                                             L"kuv-bot-update-Alive2.msi"}));
  CloseHandle(writer);
  CloseHandle(reader);
}

}  // namespace
}  // namespace kuv::win
