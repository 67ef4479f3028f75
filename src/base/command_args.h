#pragma once

// A page command's named arguments, read from the JSON object the page sent. Every rejection has
// one wording: "invalid args `KEY` for command `NAME`: DETAIL", the detail worded as a JSON reader
// words a mismatch ("invalid type: string \"5\", expected a boolean"), so the page sees one form
// whichever command it called.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kuv {

class CommandArgs {
 public:
  // `command` is the name the page called ("capture_start", "plugin:event|listen"); the
  // rejections give it. `args` must outlive this reader.
  CommandArgs(std::string_view command, const nlohmann::json& args);
  // A call that came with a raw byte body, where the command takes named arguments.
  static CommandArgs byte_body(std::string_view command);

  Result<bool> boolean(std::string_view key) const;
  Result<std::int64_t> int64(std::string_view key) const;
  // An integer from 0 to `max`.
  Result<std::uint64_t> whole_number(std::string_view key, std::uint64_t max) const;
  Result<std::string> string(std::string_view key) const;
  // An array of [first, second] string pairs.
  Result<std::vector<std::pair<std::string, std::string>>> string_pairs(std::string_view key) const;
  // The value under `key`, of any type.
  Result<const nlohmann::json*> value(std::string_view key) const;
  // Absent or null: nothing; otherwise as int64().
  Result<std::optional<std::int64_t>> optional_int64(std::string_view key) const;

  // The rejection of `key` with a detail of the caller's own (a value out of its range).
  Error invalid(std::string_view key, std::string_view detail) const;

 private:
  CommandArgs(std::string_view command, const nlohmann::json* args);
  Result<std::int64_t> int64_of(std::string_view key, const nlohmann::json& value) const;

  std::string command_;
  const nlohmann::json* args_;  // null: a byte body
};

// How a JSON reader describes the value it got: "integer `5`", "string \"a\"", "null", ...
std::string describe_json_value(const nlohmann::json& value);

}  // namespace kuv
