// libFuzzer target: any URL path the web view asks the program's own scheme for goes through the
// embedded-file resolver, which must neither crash nor answer anything but one of its entries,
// whole; only the corrupt entry may give an error.

#include <brotli/encode.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "shell/embedded.h"

namespace {

// `content` is the plain file, and `data` is what the table stores: its Brotli stream, or garbage
// for the corrupt entry.
struct Entry {
  std::string key;
  std::string content;
  std::string data;
};

std::vector<Entry> make_entries() {
  std::vector<Entry> entries = {
      {"/assets/app.js", "console.log(1);", {}},
      {"/broken.js", "never read", {}},
      {"/capture/index.html", "<!doctype html><p>capture</p>", {}},
      {"/icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", {}},
      {"/index.html", "<!doctype html><div id=root></div>", {}},
      {"/privacy.html", "<html><body>privacy</body></html>", {}},
  };
  // Every entry except /broken.js is compressed into a buffer of the worst-case size, which is
  // then shrunk to the bytes actually written. A failed compression aborts, because the checks
  // below would mean nothing without it.
  for (auto& e : entries) {
    if (e.key == "/broken.js") {
      e.data = "not a brotli stream";
      continue;
    }
    std::size_t size = BrotliEncoderMaxCompressedSize(e.content.size());
    e.data.resize(size);
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               e.content.size(),
                               reinterpret_cast<const std::uint8_t*>(e.content.data()), &size,
                               reinterpret_cast<std::uint8_t*>(e.data.data())))
      std::abort();
    e.data.resize(size);
  }
  return entries;
}

// Built once per process and shared by every fuzz input.
const std::vector<Entry>& entries() {
  static const std::vector<Entry> e = make_entries();
  return e;
}

// `files` is static and declared before the table, so it exists for as long as the table that is
// built from it. Each file carries its key, its compressed bytes and its uncompressed size.
const kuv::EmbeddedTable& table() {
  static const std::vector<kuv::EmbeddedFile> files = [] {
    std::vector<kuv::EmbeddedFile> f;
    for (const auto& e : entries()) f.push_back({e.key, e.data, e.content.size()});
    return f;
  }();
  static const kuv::EmbeddedTable t{files};
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  // Lossy percent-decoding must always yield valid UTF-8: the lossy UTF-8 pass must leave it
  // unchanged.
  const std::string decoded = kuv::percent_decode_lossy(path);
  if (kuv::utf8_lossy(decoded) != decoded) std::abort();

  auto r = kuv::resolve_embedded_file(table(), path);
  if (!r.ok()) {
    // The only input that may fail to resolve is one that reaches the corrupt entry, and its error
    // must name it.
    if (r.error().find("/broken.js") == std::string::npos) std::abort();
    return 0;
  }
  // "/index.html" answers whatever else matches nothing.
  if (!r.value()) std::abort();
  const auto& response = *r.value();
  bool known = false;
  for (const auto& e : entries()) {
    // A resolved response must be one of the table's keys, and its body must equal that entry's
    // whole original content.
    if (e.key == response.key) {
      known = true;
      if (*response.body != e.content) std::abort();
    }
  }
  // Every answer must also carry a content type.
  if (!known || response.content_type.empty()) std::abort();
  return 0;
}
