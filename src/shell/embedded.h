#pragma once

// The dashboard's files, compiled in: every file of the page's build output, Brotli-compressed,
// in a read-only table sorted by key (the URL path, "/" first). The table is generated at build
// time by tools/embed; `kEmbeddedFiles` lives in the kuv_embedded_dist library.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kuv {

struct EmbeddedFile {
  std::string_view key;   // "/index.html"
  std::string_view data;  // Brotli stream
  std::size_t raw_size;   // size once decompressed
};

struct EmbeddedTable {
  std::span<const EmbeddedFile> files;  // sorted by key, bytewise

  const EmbeddedFile* find(std::string_view key) const;
};

extern const EmbeddedTable kEmbeddedFiles;

struct EmbeddedResponse {
  std::string key;                          // the entry that answered
  std::string content_type;                 // "text/html", ...
  std::shared_ptr<const std::string> body;  // the decompressed bytes, never null
};

// Decompressed entries kept for their next request, up to `budget` bytes in all; the least
// recently served go first, and an entry larger than the budget is not kept. The page asks for
// the same modules, styles and translations on every load and in every window. Thread-safe.
class EmbeddedCache {
 public:
  static constexpr std::size_t kDefaultBudget = 8u << 20;
  explicit EmbeddedCache(std::size_t budget = kDefaultBudget) : budget_(budget) {}
  EmbeddedCache(const EmbeddedCache&) = delete;
  EmbeddedCache& operator=(const EmbeddedCache&) = delete;

  std::shared_ptr<const std::string> find(const EmbeddedFile* file);
  void keep(const EmbeddedFile* file, std::shared_ptr<const std::string> body);
  std::size_t bytes() const;

 private:
  struct Entry {
    const EmbeddedFile* file;
    std::shared_ptr<const std::string> body;
  };
  const std::size_t budget_;
  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // most recently served first; a few dozen at most
  std::size_t bytes_ = 0;
};

// The web view's request for the program's own origin, by URL path (no query or fragment).
// Answers nullopt when nothing matches (only possible without "/index.html"); an error only if an
// entry's data cannot be decompressed. With a cache, an entry is decompressed once while kept.
Result<std::optional<EmbeddedResponse>> resolve_embedded_file(const EmbeddedTable& table,
                                                              std::string_view url_path,
                                                              EmbeddedCache* cache = nullptr);

// The content type for a requested name and its bytes.
std::string embedded_content_type(std::string_view name, std::string_view bytes);

// Percent-escapes decoded; invalid UTF-8 in the result becomes U+FFFD.
std::string percent_decode_lossy(std::string_view path);

}  // namespace kuv
