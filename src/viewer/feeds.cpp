/*
 * Keeps the page's view of a room's players: reset seeds the list from those present at join,
 * apply folds each later room event into it through change, and participants and picture_of read
 * it back. The vector is in join order, and a player's position decides whether it is shown: the
 * first limits_.participants entries are, and the rest wait and move up as earlier ones leave.
 * Every text from the room passes through room_text or capped before it is kept.
 */
#include "viewer/feeds.h"

#include <algorithm>
#include <array>

#include "base/text.h"

namespace kuv::viewer {

namespace {

// With "aé" (0x61 0xC3 0xA9) and max_bytes 2, text[2] is the continuation byte 0xA9, so end backs
// off to 1 and only "a" is returned.
std::string_view cut_at_sequence(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // Back off over continuation bytes to the start of the sequence that did not fit.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

// Because the first cut backs off to a sequence start, it leaves no partial sequence at its end
// for utf8_lossy to turn into a replacement character.
std::string room_text(std::string_view text, std::size_t max_bytes) {
  // Replacements can make the text longer than it was: cut once more after them.
  return std::string(cut_at_sequence(utf8_lossy(cut_at_sequence(text, max_bytes)), max_bytes));
}

std::string_view quality_name(int quality) {
  static constexpr std::array<std::string_view, 4> kNames = {"poor", "good", "excellent", "lost"};
  // Values 0 to 3 index the table; negatives and 4 or more give "unknown".
  if (quality < 0 || quality >= static_cast<int>(kNames.size())) return "unknown";
  return kNames[static_cast<std::size_t>(quality)];
}

void FeedModel::reset(const std::vector<room::RemoteParticipantInfo>& participants) {
  // next_picture_ is not reset, so picture numbers keep growing across a rejoin.
  participants_.clear();
  for (const auto& p : participants) add(p);
}

FeedModel::Participant* FeedModel::find(const std::string& identity) {
  auto it = std::find_if(participants_.begin(), participants_.end(),
                         [&](const Participant& p) { return p.identity == identity; });
  return it == participants_.end() ? nullptr : &*it;
}

const FeedModel::Participant* FeedModel::find(const std::string& identity) const {
  // Shares one search with the non-const overload, which only reads participants_.
  return const_cast<FeedModel*>(this)->find(identity);
}

bool FeedModel::shown(const Participant& p) const {
  // The index decides: with participants 256, indices 0 to 255 are shown and index 256 waits. p
  // must be an element of participants_.
  return static_cast<std::size_t>(&p - participants_.data()) < limits_.participants;
}

room::Attributes FeedModel::capped(const room::Attributes& attributes) const {
  room::Attributes out;
  for (const auto& [key, value] : attributes) {
    // Skipped keys do not count toward the limit; bad keys are dropped rather than repaired, while
    // values are repaired and cut.
    if (out.size() == limits_.attributes) break;
    if (key.size() > limits_.attribute_key_bytes || utf8_lossy(key) != key) continue;
    out[key] = room_text(value, limits_.attribute_value_bytes);
  }
  return out;
}

void FeedModel::add(const room::RemoteParticipantInfo& info) {
  // Later events name the participant by identity: one that could not be shown as it is, is
  // not shown at all.
  if (info.identity.empty() || info.identity.size() > limits_.identity_bytes ||
      utf8_lossy(info.identity) != info.identity) {
    return;
  }
  // Other participants are not kept, so their later events find nothing and apply reports no
  // change.
  if (!info.identity.starts_with(kPlayerPrefix)) return;
  // A repeated identity keeps its first entry.
  if (find(info.identity)) return;
  // A player turned away here is gone for good unless a later Joined for it finds room.
  if (participants_.size() >= limits_.kept_players) return;
  Participant p;
  p.identity = info.identity;
  p.name = room_text(info.name, limits_.name_bytes);
  p.metadata = room_text(info.metadata, limits_.metadata_bytes);
  p.attributes = capped(info.attributes);
  p.quality = info.quality;
  // A participant's publications are few; a hostile one gets no more than a handful shown.
  for (const auto& pub : info.publications) {
    // Publications past eight are dropped; the Published case below keeps the same cap.
    if (p.publications.size() < 8) p.publications.push_back(pub);
  }
  participants_.push_back(std::move(p));
}

const room::RemotePublication* FeedModel::screen_share(const Participant& p) {
  for (const auto& pub : p.publications) {
    if (pub.kind == room::kTrackKindVideo && pub.source == room::kTrackSourceScreenShare) {
      return &pub;
    }
  }
  return nullptr;
}

bool FeedModel::apply(const room::ViewerEvent& e) {
  using K = room::ViewerEvent::Kind;
  if (e.kind == K::Joined) {
    const auto before = participants_.size();
    add(e.participant);
    // True only if add appended an entry and it landed in the shown range: the 257th player is
    // kept but reports false.
    return participants_.size() != before && shown(participants_.back());
  }
  if (e.kind == K::Disconnected) return false;
  Participant* p = find(e.identity);
  if (!p) return false;
  // A waiting player is followed all the same, so that it shows as it is once there is room.
  const bool seen = shown(*p);
  // seen is read before change because a Left erases *p; a waiting player's change reports false.
  return change(*p, e) && seen;
}

bool FeedModel::change(Participant& p, const room::ViewerEvent& e) {
  using K = room::ViewerEvent::Kind;
  switch (e.kind) {
    case K::Left:
      // The first waiting player, if any, moves up into the room left.
      participants_.erase(participants_.begin() + (&p - participants_.data()));
      return true;
    case K::Published:
      // At the cap even a same-sid replacement is refused; below it the old entry is replaced and
      // the new one moves to the end.
      if (p.publications.size() >= 8) return false;
      std::erase_if(p.publications, [&](const auto& x) { return x.sid == e.publication.sid; });
      p.publications.push_back(e.publication);
      return true;
    case K::Unpublished:
      // The picture number goes with the publication.
      p.pictures.erase(e.sid);
      return std::erase_if(p.publications, [&](const auto& x) { return x.sid == e.sid; }) > 0;
    case K::Subscribed: {
      auto pub = std::find_if(p.publications.begin(), p.publications.end(),
                              [&](const auto& x) { return x.sid == e.sid; });
      if (pub == p.publications.end()) return false;
      // Any publication kind is recorded; picture_of filters later. Each subscription takes a
      // fresh number: subscribe, unsubscribe and subscribe again to one sid gives 1, then 2.
      p.pictures[e.sid] = next_picture_++;
      return true;
    }
    case K::Unsubscribed:
      return p.pictures.erase(e.sid) > 0;
    case K::Muted:
    case K::Unmuted:
      for (auto& pub : p.publications) {
        if (pub.sid == e.sid) pub.muted = e.kind == K::Muted;
      }
      return false;  // the page does not show it
    case K::Name:
      p.name = room_text(e.text, limits_.name_bytes);
      return true;
    case K::Metadata:
      p.metadata = room_text(e.text, limits_.metadata_bytes);
      return true;
    case K::Attributes:
      p.attributes = capped(e.attributes);
      return true;
    case K::Quality:
      // Reports only a real change of quality.
      if (p.quality == e.value) return false;
      p.quality = e.value;
      return true;
    default:
      return false;
  }
}

std::uint32_t FeedModel::picture_of(const std::string& identity,
                                    const std::string& track_sid) const {
  const Participant* p = find(identity);
  if (!p || !shown(*p)) return 0;
  const auto* pub = screen_share(*p);
  // Only the first video screen share counts; a second one of the same player gives 0 even when
  // subscribed.
  if (!pub || pub->sid != track_sid) return 0;
  auto it = p->pictures.find(track_sid);
  return it == p->pictures.end() ? 0 : it->second;
}

nlohmann::ordered_json FeedModel::participants() const {
  auto out = nlohmann::ordered_json::array();
  for (const auto& p : participants_) {
    // Shown players form a prefix, so the first unshown one ends the list.
    if (!shown(p)) break;
    nlohmann::ordered_json attributes = nlohmann::ordered_json::object();
    for (const auto& [key, value] : p.attributes) attributes[key] = value;
    nlohmann::ordered_json share = nullptr;
    if (const auto* pub = screen_share(p)) {
      share = nlohmann::ordered_json::object();
      // Both sizes are null unless both are positive.
      const bool sized = pub->width > 0 && pub->height > 0;
      share["width"] = sized ? nlohmann::ordered_json(pub->width) : nullptr;
      share["height"] = sized ? nlohmann::ordered_json(pub->height) : nullptr;
      auto pic = p.pictures.find(pub->sid);
      share["picture"] = pic == p.pictures.end() ? nlohmann::ordered_json(nullptr)
                                                 : nlohmann::ordered_json(pic->second);
    }
    out.push_back({{"identity", p.identity},
                   {"name", p.name},
                   {"attributes", std::move(attributes)},
                   {"metadata", p.metadata},
                   {"connectionQuality", std::string(quality_name(p.quality))},
                   {"screenShare", std::move(share)}});
  }
  return out;
}

}  // namespace kuv::viewer
