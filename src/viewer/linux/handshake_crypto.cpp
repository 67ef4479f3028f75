/*
 * Gives the picture socket its cryptography through getrandom and OpenSSL; fill_random loops
 * because getrandom may return fewer bytes than asked.
 */
#include "viewer/handshake_crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>

namespace kuv::viewer {

Result<void> fill_random(std::span<unsigned char> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      // An interrupted call is retried; any other failure ends with an error.
      if (errno == EINTR) continue;
      return error("the system gave no random bytes");
    }
    got += static_cast<std::size_t>(n);
  }
  return {};
}

bool same_secret(const char* a, const char* b, std::size_t size) {
  return CRYPTO_memcmp(a, b, size) == 0;
}

std::array<unsigned char, 20> sha1(std::string_view text) {
  std::array<unsigned char, 20> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha1(), nullptr);
  return digest;
}

}  // namespace kuv::viewer
