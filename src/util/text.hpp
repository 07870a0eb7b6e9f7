#pragma once

#include <string>
#include <string_view>

namespace drovane::util {

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);

// Lower-cases every character (not only ASCII) of a UTF-8 text; invalid
// sequences are copied unchanged.
std::string unicode_lower(std::string_view text);

// Length of the longest prefix of `bytes` that is valid UTF-8 (one pass).
std::size_t valid_utf8_prefix(std::string_view bytes);

}  // namespace drovane::util
