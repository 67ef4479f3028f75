/*
 * Turns the text of a public-key file and of a .minisig file into fixed-size fields, then checks a
 * signature against data in memory or against an open file. Both parsers go through decode_base64,
 * and every public entry first calls sodium_ready so that libsodium is started before use.
 * verify_minisign and verify_minisign_fd both end in check_signed, which compares key ids,
 * verifies the signature over the message or its hash, and then verifies the global signature over
 * the signature and the trusted comment.
 */
#include "shell/minisign.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "shell/update_platform.h"

namespace kuv {
namespace {

bool sodium_ready() {
  // The local static runs sodium_init once per process; its result is kept for later calls. A
  // return of 1 means already started, so any result of zero or more counts as ready.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Lines without their line ends; blank lines dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // Example: "a\r\n\nb" gives "a" and "b"; the line counts the parsers check are counts of
  // non-blank lines.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The text after this prefix is what the global signature covers.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool starts_with(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return error("libsodium failed to start");
  // Four characters give at most three bytes, and the extra three cover a trailing partial group.
  // A 56-character key line gets room for 45 bytes and decodes to 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // `end` must reach the end of the text, so trailing characters that libsodium stops at are
  // refused rather than ignored.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), " \t\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return error("not valid Base64");
  out.resize(len);
  return out;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  std::string_view key_line;
  // Either the comment line followed by the key line, or one bare key line. A lone comment line,
  // or three or more lines, is refused.
  if (lines.size() == 2 && starts_with(lines[0], kUntrusted)) {
    key_line = lines[1];
  } else if (lines.size() == 1 && !starts_with(lines[0], kUntrusted)) {
    key_line = lines[0];
  } else {
    return error("the update public key is not a minisign public key");
  }
  auto raw = decode_base64(key_line);
  // The layout is a 2-byte algorithm "Ed", an 8-byte key id and a 32-byte key, 42 bytes in all.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return error("the update public key is not a minisign Ed25519 public key");
  MinisignPublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  // The four lines are the comment, the signature, the trusted comment and the global signature.
  if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
    return error("the update signature is not a minisign signature");
  auto raw = decode_base64(lines[1]);
  // The layout is a 2-byte algorithm, an 8-byte key id and a 64-byte signature, 74 bytes in all.
  if (!raw || raw->size() != 74) return error("the update signature's signature line is malformed");
  MinisignSignature s;
  if (raw->compare(0, 2, "Ed") == 0) {
    s.prehashed = false;
  } else if (raw->compare(0, 2, "ED") == 0) {
    s.prehashed = true;
  } else {
    return error("the update signature uses an unknown algorithm");
  }
  std::memcpy(s.key_id.data(), raw->data() + 2, 8);
  std::memcpy(s.signature.data(), raw->data() + 10, 64);
  // The prefix is dropped and lines_of has already removed the line end, so only the comment's
  // text is kept for the global check.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64)
    return error("the update signature's global signature is malformed");
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

namespace {

Result<void> check_signed(const MinisignPublicKey& key, const MinisignSignature& sig,
                          const unsigned char* message, std::size_t size) {
  // A key-id mismatch is reported before any signature is checked.
  if (sig.key_id != key.key_id) return error("the update was signed with another key");
  if (crypto_sign_verify_detached(sig.signature.data(), message, size, key.key.data()) != 0)
    return error("the update's signature does not verify");
  // The global signature covers the 64 signature bytes followed by the trusted comment's bytes.
  std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    return error("the update signature's trusted comment does not verify");
  return {};
}

}  // namespace

Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig,
                             std::string_view data) {
  if (!sodium_ready()) return error("libsodium failed to start");
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (!sig.prehashed) return check_signed(key, sig, bytes, data.size());
  // crypto_generichash_BYTES_MAX is 64 bytes, the BLAKE2b-512 digest; no key is used.
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0);
  return check_signed(key, sig, hash, sizeof hash);
}

Result<void> verify_minisign_fd(const MinisignPublicKey& key, const MinisignSignature& sig,
                                int fd) {
  if (!sodium_ready()) return error("libsodium failed to start");
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    return error("cannot read the downloaded update");
  const auto size = static_cast<std::size_t>(info.st_size);
  if (!sig.prehashed) {
    // An empty file is verified as empty data, without mapping it.
    if (size == 0) return verify_minisign(key, sig, {});
    Result<void> r;
    // `r` is set only inside the callback; a false return means the file could not be mapped.
    if (!with_mapped_file(fd, size,
                          [&](std::string_view data) { r = verify_minisign(key, sig, data); }))
      return error("cannot read the downloaded update");
    return r;
  }
  crypto_generichash_state state;
  // This must give the same unkeyed 64-byte digest as the one-shot hash in verify_minisign.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> buf(1 << 16);
  // Reads from offset `at` until a read returns 0, so the file is hashed to its end, not to
  // st_size. An interrupted read retries the same offset.
  for (std::int64_t at = 0;;) {
    const std::int64_t n = read_file_at(fd, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error("cannot read the downloaded update");
    if (n == 0) break;
    crypto_generichash_update(&state, buf.data(), static_cast<unsigned long long>(n));
    at += n;
  }
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, hash, sizeof hash);
  return check_signed(key, sig, hash, sizeof hash);
}

}  // namespace kuv
