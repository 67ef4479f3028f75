/*
 * Builds HS256 JSON Web Tokens for tests against a LiveKit server. The claims carry the API key as
 * issuer, the identity as subject and name, a validity window, and a "video" grant built from
 * Grants. The header and claims are each base64url-encoded and joined with a dot. That text is
 * signed with HMAC-SHA256 keyed by the API secret, and the encoded signature is appended as the
 * third part. The overload without credentials reads them from the environment and yields an empty
 * string when either is missing.
 */
#include "room/token.h"

#include <sodium.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

namespace kuv::room::test {

namespace {

std::string base64url(const unsigned char* data, std::size_t size) {
  // sodium_base64_ENCODED_LEN counts the terminating NUL, so building the string from out.data()
  // stops just before it. The no-padding URL-safe variant is the encoding JWT segments use.
  std::vector<char> out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING));
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return std::string(out.data());
}

std::string base64url(const std::string& text) {
  return base64url(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace

std::string mint_token(const std::string& api_key, const std::string& api_secret,
                       const Grants& grants) {
  // sodium_init returns 1 rather than failing when libsodium has already started, so calling it on
  // every mint is harmless.
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // roomJoin is always granted, while roomAdmin is only written when set, so ordinary tokens omit
  // the key entirely.
  nlohmann::json video = {{"room", grants.room},
                          {"roomJoin", true},
                          {"canPublish", grants.can_publish},
                          {"canSubscribe", grants.can_subscribe},
                          {"canUpdateOwnMetadata", grants.can_update_own_metadata}};
  if (grants.room_admin) video["roomAdmin"] = true;
  // Backdating nbf by 10 seconds keeps the token valid at once on a server whose clock runs a few
  // seconds behind. exp is ttl_seconds ahead, 600 by default.
  nlohmann::json claims = {
      {"iss", api_key},  {"sub", grants.identity},          {"name", grants.identity},
      {"nbf", now - 10}, {"exp", now + grants.ttl_seconds}, {"video", video}};
  const std::string signing_input =
      base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(claims.dump());

  // The streaming HMAC interface accepts a key of any length, so the secret is used as given.
  crypto_auth_hmacsha256_state state;
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(api_secret.data()),
                              api_secret.size());
  crypto_auth_hmacsha256_update(
      &state, reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size());
  crypto_auth_hmacsha256_final(&state, mac);
  // The result has the shape header.claims.signature, with all three parts base64url without
  // padding.
  return signing_input + "." + base64url(mac, sizeof mac);
}

std::string mint_token(const Grants& grants) {
  const char* key = std::getenv("LIVEKIT_API_KEY");
  const char* secret = std::getenv("LIVEKIT_API_SECRET");
  // Either variable being unset yields an empty token instead of an exception, leaving the caller
  // to notice.
  if (!key || !secret) return {};
  return mint_token(key, secret, grants);
}

}  // namespace kuv::room::test
