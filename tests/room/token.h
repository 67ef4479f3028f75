#pragma once

// Access tokens for the development LiveKit server: a JWT signed with HMAC-SHA256 using the API
// secret, as the server SDKs mint them.

#include <string>

namespace kuv::room::test {

struct Grants {
  std::string room;
  std::string identity;
  bool can_publish = true;
  bool can_subscribe = true;
  bool can_update_own_metadata = true;
  bool room_admin = false;
  long ttl_seconds = 600;
};

std::string mint_token(const std::string& api_key, const std::string& api_secret,
                       const Grants& grants);

// From LIVEKIT_API_KEY / LIVEKIT_API_SECRET; empty when they are unset.
std::string mint_token(const Grants& grants);

}  // namespace kuv::room::test
