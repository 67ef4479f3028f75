#pragma once

// What the viewer's picture socket needs of the system's cryptography: random bytes for its key,
// a comparison of secrets that takes the same time wherever they differ, and the SHA-1 of the
// WebSocket handshake. linux/ (OpenSSL, getrandom) and windows/ (BCrypt) implement it.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "base/result.h"

namespace kuv::viewer {

Result<void> fill_random(std::span<unsigned char> out);
bool same_secret(const char* a, const char* b, std::size_t size);
std::array<unsigned char, 20> sha1(std::string_view text);

}  // namespace kuv::viewer
