#pragma once

// The studio viewer's picture of a room as the page reads it: every remote participant with its
// name, attributes, metadata, connection quality and screen-share publication, kept from the
// room's events. Texts from the room are outside input: they are cut to fixed sizes here, and
// the page treats them as data.

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "room/viewer.h"

namespace kuv::viewer {

// Only players are shown; other participants (viewers, OBS) are not kept.
inline constexpr std::string_view kPlayerPrefix = "player:";

struct FeedLimits {
  std::size_t participants = 256;    // players shown; later ones wait until one of them leaves
  std::size_t kept_players = 1024;   // players followed, shown or waiting; later ones are not
  std::size_t identity_bytes = 256;  // a longer identity is not shown (it could not be matched)
  std::size_t name_bytes = 256;
  std::size_t metadata_bytes = 4096;
  std::size_t attributes = 32;
  std::size_t attribute_key_bytes = 64;
  std::size_t attribute_value_bytes = 256;
};

// `text` as valid UTF-8 (bad sequences become U+FFFD) of at most `max_bytes`, cut before a
// character that would not fit whole.
std::string room_text(std::string_view text, std::size_t max_bytes);

// "poor", "good", "excellent", "lost", or "unknown" for anything else.
std::string_view quality_name(int quality);

class FeedModel {
 public:
  explicit FeedModel(FeedLimits limits = {}) : limits_(limits) {}

  // The participants present when the room was joined.
  void reset(const std::vector<room::RemoteParticipantInfo>& participants);
  // False when the event changes nothing the page sees.
  bool apply(const room::ViewerEvent& event);

  // The number under which pictures of this subscribed screen-share track reach the page; 0
  // when the track is not one the page is shown.
  std::uint32_t picture_of(const std::string& identity, const std::string& track_sid) const;

  // [{identity, name, attributes, metadata, connectionQuality,
  //   screenShare: null | {width, height, picture}}] in the order they joined; width, height and
  // picture are null when unknown or not subscribed. Players only, at most
  // `FeedLimits::participants` of them.
  nlohmann::ordered_json participants() const;

 private:
  struct Participant {
    std::string identity;
    std::string name;
    std::string metadata;
    room::Attributes attributes;
    int quality = room::kQualityUnknown;
    std::vector<room::RemotePublication> publications;
    std::map<std::string, std::uint32_t> pictures;  // subscribed screen shares: sid → picture
  };

  Participant* find(const std::string& identity);
  // Within the first `participants` players, the ones the page is told of.
  bool shown(const Participant& p) const;
  // Applies an event to `p` (a Left removes it); false when nothing changed.
  bool change(Participant& p, const room::ViewerEvent& event);
  const Participant* find(const std::string& identity) const;
  void add(const room::RemoteParticipantInfo& info);
  room::Attributes capped(const room::Attributes& attributes) const;
  static const room::RemotePublication* screen_share(const Participant& p);

  FeedLimits limits_;
  std::vector<Participant> participants_;
  std::uint32_t next_picture_ = 1;
};

}  // namespace kuv::viewer
