#pragma once

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace drovane::util {

namespace json = boost::json;

// Compact form (no whitespace): command results and events.
std::string compact_json(const json::value& value);

// Two-space indented form for the files we write: one key per line, ": "
// between key and value, "[]" / "{}" when empty, no trailing newline.
std::string pretty_json(const json::value& value);

// Parses `text`; a repeated key in any object is rejected with
// "duplicate field `NAME`". Syntax errors come back as the parser's text.
Result<json::value> parse_json_strict(std::string_view text);

// Strict field readers. Texts follow one style throughout:
//   missing field `port`
//   invalid type: string "x", expected u16
//   invalid value: integer `70000`, expected u16
// Unknown keys are never looked at, so they are ignored.
Result<const json::object*> expect_object(const json::value& value, std::string_view what);
Result<const json::array*> expect_array(const json::value& value, std::string_view what);
Result<const json::value*> require_field(const json::object& object, std::string_view key);

Result<std::string> read_string(const json::value& value);
Result<bool> read_bool(const json::value& value);
Result<std::uint16_t> read_u16(const json::value& value);
Result<std::uint32_t> read_u32(const json::value& value);
Result<std::uint64_t> read_u64(const json::value& value);
Result<std::vector<std::string>> read_string_array(const json::value& value);

Result<std::string> read_string_field(const json::object& object, std::string_view key);
Result<bool> read_bool_field(const json::object& object, std::string_view key);
Result<std::uint16_t> read_u16_field(const json::object& object, std::string_view key);
Result<std::uint32_t> read_u32_field(const json::object& object, std::string_view key);
Result<std::uint64_t> read_u64_field(const json::object& object, std::string_view key);
// Absent or null gives nullopt; any other non-string is a type error.
Result<std::optional<std::string>> read_optional_string_field(const json::object& object,
                                                              std::string_view key);
Result<std::optional<bool>> read_optional_bool_field(const json::object& object,
                                                     std::string_view key);
Result<std::optional<std::uint16_t>> read_optional_u16_field(const json::object& object,
                                                             std::string_view key);

// JSON null for nullopt.
template <class T>
json::value optional_value(const std::optional<T>& value) {
    if (!value) return nullptr;
    return json::value_from(*value);
}

}  // namespace drovane::util
