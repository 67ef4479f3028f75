/*
 * Serves the compiled-in, Brotli-compressed dashboard files to the web view. resolve_embedded_file
 * turns a URL path into a key and tries fallback names that end in the entry document. It finds
 * the entry by binary search in the sorted table and decompresses it, checking an optional
 * EmbeddedCache first so repeated requests reuse the bytes. The cache is a mutex-guarded list,
 * most recent first, bounded by a byte budget. embedded_content_type picks the type from the
 * leading bytes and the name's extension.
 */
#include "shell/embedded.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/text.h"

namespace kuv {
namespace {

// Does not depend on the locale, unlike std::tolower, so only A to Z change.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `lower` is given in lower case.
bool starts_with_ascii_ci(std::string_view s, std::string_view lower) {
  // Only s is folded. lower must already be lower case, because an upper-case letter in it never
  // equals a folded character.
  return s.size() >= lower.size() && std::equal(lower.begin(), lower.end(), s.begin(),
                                                [](char l, char c) { return l == ascii_lower(c); });
}

bool ends_with_ascii_ci(std::string_view s, std::string_view lower) {
  return s.size() >= lower.size() && starts_with_ascii_ci(s.substr(s.size() - lower.size()), lower);
}

// The HTML signatures of content sniffing: a tag name at the start (after white space) followed
// by a space or ">".
bool looks_like_html(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' ||
                              bytes[i] == '\r' || bytes[i] == '\f'))
    ++i;
  std::string_view rest = bytes.substr(i);
  static constexpr std::string_view kTags[] = {"<!doctype html",
                                               "<html",
                                               "<head",
                                               "<script",
                                               "<iframe",
                                               "<h1",
                                               "<div",
                                               "<font",
                                               "<table",
                                               "<a",
                                               "<style",
                                               "<title",
                                               "<b",
                                               "<body",
                                               "<br",
                                               "<p",
                                               "<!--"};
  for (std::string_view tag : kTags) {
    if (!starts_with_ascii_ci(rest, tag)) continue;
    // A tag must be followed by at least one more byte, and that byte must be a space or ">". The
    // list order does no harm: for "<body>", the "<b" entry fails on "o" and the loop goes on to
    // "<body".
    if (rest.size() == tag.size()) continue;
    char next = rest[tag.size()];
    if (next == ' ' || next == '>') return true;
  }
  return false;
}

Result<std::string> decompress(const EmbeddedFile& f) {
  // The output is sized to raw_size in advance, and the decoder reports how many bytes it wrote in
  // size. A stream that does not fit, or that falls short of raw_size, is reported as corrupt.
  std::string out(f.raw_size, '\0');
  size_t size = out.size();
  auto r = BrotliDecoderDecompress(f.data.size(), reinterpret_cast<const uint8_t*>(f.data.data()),
                                   &size, reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || size != f.raw_size)
    return error("embedded file " + std::string(f.key) + " is corrupt");
  return out;
}

}  // namespace

const EmbeddedFile* EmbeddedTable::find(std::string_view key) const {
  // Binary search requires files to be sorted bytewise by key, which is the order string_view's <
  // compares in.
  auto it = std::lower_bound(files.begin(), files.end(), key,
                             [](const EmbeddedFile& f, std::string_view k) { return f.key < k; });
  if (it == files.end() || it->key != key) return nullptr;
  return &*it;
}

std::string percent_decode_lossy(std::string_view path) {
  return utf8_lossy(percent_decode(path));
}

std::string embedded_content_type(std::string_view name, std::string_view bytes) {
  if (ends_with_ascii_ci(name, ".svg")) return "image/svg+xml";
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (looks_like_html(bytes)) return "text/html";
  if (ends_with_ascii_ci(name, ".html")) return "text/html";
  if (ends_with_ascii_ci(name, ".js")) return "text/javascript";
  if (ends_with_ascii_ci(name, ".css")) return "text/css";
  if (ends_with_ascii_ci(name, ".json")) return "application/json";
  return "application/octet-stream";
}

std::shared_ptr<const std::string> EmbeddedCache::find(const EmbeddedFile* file) {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->file != file) continue;
    // A hit moves to the front, so the back always holds the least recently served entry, which
    // keep evicts first.
    entries_.splice(entries_.begin(), entries_, it);
    return it->body;
  }
  return nullptr;
}

void EmbeddedCache::keep(const EmbeddedFile* file, std::shared_ptr<const std::string> body) {
  const std::size_t size = body->size();
  // A body larger than the whole budget is never kept. This also guarantees that the eviction loop
  // below stops before the list runs empty, since bytes_ is above zero whenever the loop runs.
  if (size > budget_) return;
  std::list<Entry> dropped;  // freed after the lock
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->file == file) return;  // kept meanwhile by another request
  }
  // Example with the 8 MiB default: holding 7 MiB and keeping a 2 MiB body drops entries from the
  // back until bytes_ + 2 MiB fits.
  while (bytes_ + size > budget_) {
    bytes_ -= entries_.back().body->size();
    dropped.splice(dropped.end(), entries_, std::prev(entries_.end()));
  }
  entries_.push_front({file, std::move(body)});
  bytes_ += size;
}

std::size_t EmbeddedCache::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

Result<std::optional<EmbeddedResponse>> resolve_embedded_file(const EmbeddedTable& table,
                                                              std::string_view url_path,
                                                              EmbeddedCache* cache) {
  // One trailing slash is dropped, so "/docs/" and "/docs" resolve alike. "/" becomes empty and
  // maps to index.html.
  if (url_path.ends_with('/')) url_path.remove_suffix(1);
  std::string path = percent_decode_lossy(url_path);
  // substr(1) drops the leading slash, and the lookup below adds it back in front of each
  // candidate.
  std::string name = path.empty() ? "index.html" : path.substr(1);

  const EmbeddedFile* hit = nullptr;
  // For "/settings" the candidates are "/settings", "/settings.html", "/settings/index.html" and
  // then "/index.html", so unknown routes get the entry document.
  for (const std::string& candidate :
       {name, name + ".html", name + "/index.html", std::string("index.html")}) {
    if ((hit = table.find("/" + candidate))) break;
  }
  if (!hit) return std::optional<EmbeddedResponse>();

  EmbeddedResponse r;
  r.key = hit->key;
  // The cache is keyed by table entry pointer, so different paths that fall back to the same entry
  // share one cached body.
  if (cache) r.body = cache->find(hit);
  if (!r.body) {
    auto body = decompress(*hit);
    if (!body) return Error{body.error()};
    r.body = std::make_shared<const std::string>(std::move(*body));
    if (cache) cache->keep(hit, r.body);
  }
  // Typed by the entry that answers, so a missing "x.svg" answered by the entry document is
  // still "text/html".
  r.content_type = embedded_content_type(hit->key, *r.body);
  return std::optional<EmbeddedResponse>(std::move(r));
}

}  // namespace kuv
