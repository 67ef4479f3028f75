/*
 * Implements the handshake helpers on Windows CNG: random bytes from the system's preferred
 * generator, a comparison of two secrets whose time does not depend on where they differ, and
 * SHA-1.
 */
#include "viewer/handshake_crypto.h"

#include <windows.h>
#include <bcrypt.h>

namespace kuv::viewer {

Result<void> fill_random(std::span<unsigned char> out) {
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return error("the system gave no random bytes");
  }
  return {};
}

bool same_secret(const char* a, const char* b, std::size_t size) {
  // No early exit, and nothing the compiler may turn into one.
  volatile unsigned char differ = 0;
  // Every byte pair is ORed in, so the loop always runs `size` times, whatever the contents.
  for (std::size_t i = 0; i < size; ++i) differ = differ | static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

std::array<unsigned char, 20> sha1(std::string_view text) {
  std::array<unsigned char, 20> digest{};
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  // If the provider or the hash cannot be opened, the value-initialised digest is returned and no
  // error is reported.
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0)))
    return digest;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
    BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(text.data())),
                   static_cast<ULONG>(text.size()), 0);
    BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    BCryptDestroyHash(hash);
  }
  // Reached on both paths once the provider is open, so it is always closed.
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return digest;
}

}  // namespace kuv::viewer
