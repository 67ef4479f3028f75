#include "shell/embedded.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace kuv {
extern const EmbeddedTable kTestDistFiles;  // tests/shell/fixtures/dist
extern const EmbeddedTable kNoFiles;        // a directory that does not exist
}  // namespace kuv

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return std::move(s).str();
}

const fs::path kFixture = KUV_TEST_DIST;

TEST(EmbeddedFiles, LookupOrderAndContentTypes) {
  struct Case {
    const char* path;
    const char* key;  // the entry that answers
    const char* type;
  };
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index.html/", "/index.html", "text/html"},  // one trailing "/" is dropped
      {"/assets/index-MH5hnHXJ.js", "/assets/index-MH5hnHXJ.js", "text/javascript"},
      {"/assets/index-ofyXuBeJ.css", "/assets/index-ofyXuBeJ.css", "text/css"},
      {"/locales/de/common.json", "/locales/de/common.json", "application/json"},
      {"/locales/de/studio.tools.json", "/index.html", "text/html"},  // missing: entry document
      {"/settings", "/index.html", "text/html"},
      {"/settings/", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},  // name + ".html"
      {"/about/", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},  // name + "/index.html"
      {"/docs/", "/docs/index.html", "text/html"},
      {"/docs/index.html", "/docs/index.html", "text/html"},
      {"/fragment.html", "/fragment.html", "text/html"},  // not sniffable: by extension
      {"/logo.png", "/logo.png", "image/png"},
      {"/logo%2Epng", "/logo.png", "image/png"},  // decoded before the lookup
      {"/logo%2epng", "/logo.png", "image/png"},
      {"/roulette-felt.jpg", "/roulette-felt.jpg", "image/jpeg"},
      {"/favicon.svg", "/favicon.svg", "image/svg+xml"},
      {"/missing.svg", "/index.html", "text/html"},
      {"/assets/sniffed.js", "/assets/sniffed.js", "image/png"},  // the bytes decide first
      {"/notes.txt", "/notes.txt", "application/octet-stream"},
      {"/assets/empty.js", "/assets/empty.js", "text/javascript"},
      {"/assets/random.bin", "/assets/random.bin", "application/octet-stream"},
      {"/caf%C3%A9%20menu.html", "/caf\xc3\xa9 menu.html", "text/html"},
      {"/caf%C3%A9%20menu", "/caf\xc3\xa9 menu.html", "text/html"},
      {"/%FF.html", "/\xef\xbf\xbd.html", "text/html"},  // invalid UTF-8 becomes U+FFFD
      {"/%C3.html", "/\xef\xbf\xbd.html", "text/html"},
      {"/%zz", "/index.html", "text/html"},  // a bad escape stays as it is
      {"/%", "/index.html", "text/html"},
      {"/%4", "/index.html", "text/html"},
      {"/Index.html", "/index.html", "text/html"},  // keys are exact: falls back
      {"//", "/index.html", "text/html"},
      {"/assets/", "/index.html", "text/html"},
      {"/../index.html", "/index.html", "text/html"},
      {"/assets/index-MH5hnHXJ.js%00", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = kuv::resolve_embedded_file(kuv::kTestDistFiles, c.path);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r->has_value());
    const kuv::EmbeddedResponse& resp = **r;
    EXPECT_EQ(resp.key, c.key);
    EXPECT_EQ(resp.content_type, c.type);
    EXPECT_EQ(*resp.body, read_file(kFixture / fs::u8path(std::string(c.key).substr(1))));
  }
}

TEST(EmbeddedFiles, TableHoldsEveryFileCompressedAndSorted) {
  std::set<std::string> on_disk;
  for (auto& e : fs::recursive_directory_iterator(kFixture))
    if (e.is_regular_file())
      on_disk.insert("/" + fs::relative(e.path(), kFixture).generic_string());
  std::set<std::string> keys;
  std::string_view previous;
  for (const kuv::EmbeddedFile& f : kuv::kTestDistFiles.files) {
    EXPECT_LT(previous, f.key);
    previous = f.key;
    keys.emplace(f.key);
    EXPECT_EQ(f.raw_size, fs::file_size(kFixture / fs::u8path(std::string(f.key).substr(1))));
  }
  EXPECT_EQ(keys, on_disk);
  // Compressed: the HTML entry is stored smaller than its text... or at most a few bytes larger
  // for tiny files; the page-sized one must shrink.
  const kuv::EmbeddedFile* index = kuv::kTestDistFiles.find("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_NE(index->data, read_file(kFixture / "index.html"));
  EXPECT_EQ(kuv::kTestDistFiles.find("index.html"), nullptr);
  EXPECT_EQ(kuv::kTestDistFiles.find("/index.htm"), nullptr);
  EXPECT_EQ(kuv::kTestDistFiles.find(""), nullptr);
}

TEST(EmbeddedFiles, WithoutAnEntryDocumentNothingIsFound) {
  EXPECT_TRUE(kuv::kNoFiles.files.empty());
  for (const char* path : {"/", "", "/index.html", "/logo.png"}) {
    auto r = kuv::resolve_embedded_file(kuv::kNoFiles, path);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->has_value()) << path;
  }
}

TEST(EmbeddedFiles, CorruptDataIsAnErrorNotACrash) {
  const kuv::EmbeddedFile files[] = {{"/index.html", "not brotli at all", 100},
                                     {"/short.js", "\x0b\x02\x80hello\x03", 999}};
  kuv::EmbeddedTable table{files};
  for (const char* path : {"/", "/short.js"}) {
    auto r = kuv::resolve_embedded_file(table, path);
    EXPECT_FALSE(r.ok()) << path;
  }
}

// Served through a cache: each entry decompressed once while kept, the least recently served
// dropped first to stay within the budget, and nothing kept that does not fit or did not decode.
TEST(EmbeddedFiles, CacheKeepsDecodedEntriesWithinItsBudget) {
  const kuv::EmbeddedTable& t = kuv::kTestDistFiles;
  const auto body = [&](kuv::EmbeddedCache& cache, const char* path) {
    auto r = kuv::resolve_embedded_file(t, path, &cache);
    EXPECT_TRUE(r.ok() && r->has_value()) << path;
    return (*r)->body;
  };
  const std::size_t index = t.find("/index.html")->raw_size;
  const std::size_t js = t.find("/assets/index-MH5hnHXJ.js")->raw_size;
  const std::size_t css = t.find("/assets/index-ofyXuBeJ.css")->raw_size;
  {
    kuv::EmbeddedCache cache;
    auto first = body(cache, "/");
    EXPECT_EQ(*first, read_file(kFixture / "index.html"));
    EXPECT_EQ(body(cache, "/index.html"), first);  // the same bytes, not decoded again
    EXPECT_EQ(body(cache, "/settings"), first);    // the fallback is the same entry
    EXPECT_EQ(cache.bytes(), index);
    auto uncached = kuv::resolve_embedded_file(t, "/index.html");
    EXPECT_NE((*uncached)->body, first);
    EXPECT_EQ(*(*uncached)->body, *first);
  }
  {
    // Room for the entry document and the larger of the other two, not for all three.
    kuv::EmbeddedCache cache(index + std::max(js, css));
    auto html = body(cache, "/");
    auto script = body(cache, "/assets/index-MH5hnHXJ.js");
    EXPECT_EQ(body(cache, "/"), html);  // served last: the script is now the oldest
    auto style = body(cache, "/assets/index-ofyXuBeJ.css");
    EXPECT_EQ(cache.bytes(), index + css);
    EXPECT_EQ(body(cache, "/"), html);
    EXPECT_EQ(body(cache, "/assets/index-ofyXuBeJ.css"), style);
    auto again = body(cache, "/assets/index-MH5hnHXJ.js");
    EXPECT_NE(again, script);
    EXPECT_EQ(*again, *script);
    EXPECT_LE(cache.bytes(), index + std::max(js, css));
  }
  {
    kuv::EmbeddedCache cache(index - 1);
    auto a = body(cache, "/");
    EXPECT_NE(body(cache, "/"), a);
    EXPECT_EQ(cache.bytes(), 0u);
  }
  {
    const kuv::EmbeddedFile files[] = {{"/index.html", "not brotli at all", 100}};
    kuv::EmbeddedCache cache;
    for (int i = 0; i < 2; ++i)
      EXPECT_FALSE(kuv::resolve_embedded_file(kuv::EmbeddedTable{files}, "/", &cache).ok());
    EXPECT_EQ(cache.bytes(), 0u);
  }
}

TEST(EmbeddedFiles, PercentDecoding) {
  EXPECT_EQ(kuv::percent_decode_lossy("/a%20b%2Fc"), "/a b/c");
  EXPECT_EQ(kuv::percent_decode_lossy("%e2%82%ac"), "\xe2\x82\xac");
  EXPECT_EQ(kuv::percent_decode_lossy("%e2%82"), "\xef\xbf\xbd");
  EXPECT_EQ(kuv::percent_decode_lossy("%FF%FE"), "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(kuv::percent_decode_lossy("100%"), "100%");
  EXPECT_EQ(kuv::percent_decode_lossy("%g1%1"), "%g1%1");
  EXPECT_EQ(kuv::percent_decode_lossy("raw \xff"), "raw \xef\xbf\xbd");
}

#ifdef KUV_REAL_DIST
// The page's real build output: every file answers with its own bytes under its own key.
TEST(EmbeddedFiles, RealDistResolvesEveryFile) {
  const fs::path dist = KUV_REAL_DIST;
  size_t count = 0;
  for (auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    ++count;
    std::string key = "/" + fs::relative(e.path(), dist).generic_string();
    std::string request;
    for (char c : key) request += c == '%' ? std::string("%25") : std::string(1, c);
    SCOPED_TRACE(key);
    auto r = kuv::resolve_embedded_file(kuv::kEmbeddedFiles, request);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->key, key);
    const std::string bytes = read_file(e.path());
    EXPECT_TRUE(*(*r)->body == bytes)
        << (*r)->body->size() << " bytes served, " << bytes.size() << " on disk";
    if (key.ends_with(".js")) {
      EXPECT_EQ((*r)->content_type, "text/javascript");
    } else if (key.ends_with(".css")) {
      EXPECT_EQ((*r)->content_type, "text/css");
    }
  }
  EXPECT_EQ(kuv::kEmbeddedFiles.files.size(), count);
  auto root = kuv::resolve_embedded_file(kuv::kEmbeddedFiles, "/");
  ASSERT_TRUE(root.ok() && root->has_value());
  EXPECT_EQ((*root)->key, "/index.html");
}
#endif

}  // namespace
