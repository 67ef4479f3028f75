/*
 * Implements the named-argument reader: each accessor first calls value(), which finds the key in
 * the argument object or rejects the call, then checks the JSON kind and range of what it found.
 * Every rejection goes through invalid(), so it names the key and the command, and its detail is
 * worded by invalid_type (a wrong kind of value) or invalid_value (the right kind outside the
 * accepted range), both built on describe_json_value. A null argument pointer stands for a byte
 * body: each required read then fails, while optional_int64 answers nothing.
 */
#include "base/command_args.h"

#include <charconv>
#include <limits>

namespace kuv {

namespace {

using nlohmann::json;

std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}

// Used where the kind matches but the number does not fit, as a negative integer where 0 to max
// was asked.
std::string invalid_value(const json& v, std::string_view expected) {
  return "invalid value: " + describe_json_value(v) + ", expected " + std::string(expected);
}

constexpr std::string_view kInt64 = "a signed 64-bit integer";

}  // namespace

// Signed and unsigned integers print through their own types, so the largest unsigned 64-bit value
// prints in full instead of as a negative number.
std::string describe_json_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: {
      char buf[64];
      // to_chars gives the shortest text that reads back as the same double; if it failed, the
      // text starts out empty.
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.get<double>());
      std::string text(buf, ec == std::errc() ? end : buf);
      // A whole float such as 5.0 comes out as "5" and gains ".0" so it still reads as a float;
      // text with a decimal point, an exponent, "inf" or "nan" is left as it is.
      if (text.find_first_of(".ein") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case json::value_t::string:
      // Serialising the string again adds its quotes and escapes, and the replace handler swaps
      // invalid UTF-8 for U+FFFD instead of throwing.
      return "string " + json(v.get_ref<const std::string&>())
                             .dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "array";
    case json::value_t::object:
      return "object";
    case json::value_t::binary:
      return "bytes";
    // A discarded value has no wording of its own and falls through to "unknown value".
    case json::value_t::discarded:
      break;
  }
  return "unknown value";
}

CommandArgs::CommandArgs(std::string_view command, const json& args)
    : CommandArgs(command, &args) {}

// `args` may be null only through byte_body().
CommandArgs::CommandArgs(std::string_view command, const json* args)
    : command_(command), args_(args) {}

CommandArgs CommandArgs::byte_body(std::string_view command) {
  return CommandArgs(command, nullptr);
}

Error CommandArgs::invalid(std::string_view key, std::string_view detail) const {
  return error("invalid args `" + std::string(key) + "` for command `" + command_ +
               "`: " + std::string(detail));
}

// Arguments that are not an object are reported the same way as a missing key.
Result<const json*> CommandArgs::value(std::string_view key) const {
  if (!args_)
    return invalid(key, "command " + command_ + " expected a value for key " + std::string(key) +
                            " but the IPC call used a bytes payload");
  if (args_->is_object()) {
    auto it = args_->find(std::string(key));
    if (it != args_->end()) return &*it;
  }
  return invalid(key, "command " + command_ + " missing required key " + std::string(key));
}

Result<bool> CommandArgs::boolean(std::string_view key) const {
  auto v = value(key);
  if (!v) return Error{v.error()};
  if (!(*v)->is_boolean()) return invalid(key, invalid_type(**v, "a boolean"));
  return (*v)->get<bool>();
}

// The JSON library keeps non-negative integers as unsigned and is_number_integer() is true for
// both kinds, so signed values are taken first. Unsigned ones are accepted up to the int64
// maximum: 9223372036854775808 is rejected as an invalid value, while a float or a string is
// rejected as an invalid type.
Result<std::int64_t> CommandArgs::int64_of(std::string_view key, const json& j) const {
  if (j.is_number_integer() && !j.is_number_unsigned()) return j.get<std::int64_t>();
  if (j.is_number_unsigned()) {
    const auto u = j.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(u);
    return invalid(key, invalid_value(j, kInt64));
  }
  return invalid(key, invalid_type(j, kInt64));
}

Result<std::int64_t> CommandArgs::int64(std::string_view key) const {
  auto v = value(key);
  if (!v) return Error{v.error()};
  return int64_of(key, **v);
}

// Unlike int64(), this never reports a missing key: a byte body, a non-object, an absent key and
// null all answer an empty optional. Any other value must pass int64_of.
Result<std::optional<std::int64_t>> CommandArgs::optional_int64(std::string_view key) const {
  if (!args_ || !args_->is_object()) return std::optional<std::int64_t>();
  auto it = args_->find(std::string(key));
  if (it == args_->end() || it->is_null()) return std::optional<std::int64_t>();
  auto n = int64_of(key, *it);
  if (!n) return Error{n.error()};
  return std::optional<std::int64_t>(*n);
}

// Floats are rejected as a wrong type, and negative numbers and numbers above `max` as invalid
// values. For example, with max 100 the value 150 fails with "expected an integer from 0 to 100".
Result<std::uint64_t> CommandArgs::whole_number(std::string_view key, std::uint64_t max) const {
  auto v = value(key);
  if (!v) return Error{v.error()};
  const json& j = **v;
  const std::string expected = "an integer from 0 to " + std::to_string(max);
  if (!j.is_number_integer()) return invalid(key, invalid_type(j, expected));
  if (!j.is_number_unsigned() && j.get<std::int64_t>() < 0)
    return invalid(key, invalid_value(j, expected));
  if (j.get<std::uint64_t>() > max) return invalid(key, invalid_value(j, expected));
  return j.get<std::uint64_t>();
}

Result<std::string> CommandArgs::string(std::string_view key) const {
  auto v = value(key);
  if (!v) return Error{v.error()};
  if (!(*v)->is_string()) return invalid(key, invalid_type(**v, "a string"));
  return (*v)->get<std::string>();
}

// Any bad element rejects the whole read and nothing partial is returned. For example,
// [["a","b"],["c"]] fails on its second element with "invalid length 1, expected an array of two
// entries".
Result<std::vector<std::pair<std::string, std::string>>> CommandArgs::string_pairs(
    std::string_view key) const {
  auto v = value(key);
  if (!v) return Error{v.error()};
  const json& j = **v;
  if (!j.is_array()) return invalid(key, invalid_type(j, "an array"));
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(j.size());
  for (const json& e : j) {
    if (!e.is_array()) return invalid(key, invalid_type(e, "an array of two entries"));
    if (e.size() != 2)
      return invalid(
          key, "invalid length " + std::to_string(e.size()) + ", expected an array of two entries");
    for (const json& s : e)
      if (!s.is_string()) return invalid(key, invalid_type(s, "a string"));
    out.emplace_back(e[0].get<std::string>(), e[1].get<std::string>());
  }
  return out;
}

}  // namespace kuv
