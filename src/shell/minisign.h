#pragma once

// Verification of minisign signatures (Ed25519) with libsodium. Both algorithms minisign
// writes: "Ed" signs the file itself, "ED" its BLAKE2b-512 hash. The key ids must match and the
// trusted comment's global signature must verify too.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kuv {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file (comment line, key line), or its key line alone.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);
// The text of a .minisig file.
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);
// Standard Base64 (whitespace ignored) to bytes.
Result<std::string> decode_base64(std::string_view text);

Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig,
                             std::string_view data);
// The same for the whole of an open file, which is never held in memory: a prehashed signature
// hashes it in pieces, a legacy one ("Ed", which needs the message at once) verifies a read-only
// mapping of it.
Result<void> verify_minisign_fd(const MinisignPublicKey& key, const MinisignSignature& sig, int fd);

}  // namespace kuv
