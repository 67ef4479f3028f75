// libFuzzer target: any command-line argument goes through the deep-link parser, which must
// neither crash nor take an argument for a link that is not a URL of a configured scheme.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "shell/deep_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto scheme = kuv::url_scheme_of(text);
  if (scheme) {
    const auto is_scheme_char = [](unsigned char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    };
    if (scheme->empty() || !(scheme->front() >= 'a' && scheme->front() <= 'z') ||
        text.size() <= scheme->size() || text[scheme->size()] != ':')
      std::abort();
    for (std::size_t i = 0; i < scheme->size(); ++i) {
      const auto c = static_cast<unsigned char>((*scheme)[i]);
      const auto t = static_cast<unsigned char>(text[i]);
      if (!is_scheme_char(c) || (t >= 'A' && t <= 'Z' ? t - 'A' + 'a' : t) != c) std::abort();
    }
    for (unsigned char c : text)
      if (c <= 0x20 || c == 0x7F) std::abort();
  }

  const std::vector<std::string> schemes = {"vedozi"};
  const auto link = kuv::cold_start_link({"kuv-desktop", text}, schemes);
  if (link.has_value() != (scheme == "vedozi")) std::abort();
  if (link && *link != text) std::abort();
  // Only a lone argument after the program path is a cold-start link.
  if (kuv::cold_start_link({"kuv-desktop", text, text}, schemes) ||
      kuv::cold_start_link({text}, schemes))
    std::abort();
  return 0;
}
