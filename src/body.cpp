/*
 * Turns the start of an HTTP body into the text and kind recorded for a session. capture_body
 * keeps at most min(length, limit, window size) bytes, cuts them to whole UTF-8 characters, drops
 * them when a non-textual type contains a zero byte, and then picks Truncated, Binary, Json or
 * Text in that order of priority.
 */
#include "body.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace drovane::body {

const char* body_kind_to_string(BodyKind kind) {
    switch (kind) {
        case BodyKind::Json: return "json";
        case BodyKind::Text: return "text";
        case BodyKind::Binary: return "binary";
        case BodyKind::Truncated: return "truncated";
        case BodyKind::Empty: return "empty";
    }
    // Reached only for a value outside the five enumerators.
    return "empty";
}

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Matches substrings of an already lowercased type, so "application/ld+json" and
// "application/soap+xml" both count as text.
bool is_textual(std::string_view type) {
    return contains(type, "json") || type.starts_with("text/") || contains(type, "xml") ||
           contains(type, "x-www-form-urlencoded");
}

}  // namespace

CapturedBody capture_body(std::optional<std::string_view> content_type, std::string_view window,
                          std::uint64_t length, std::uint64_t limit) {
    // A zero-length body is Empty whatever the type or window holds.
    if (length == 0) return empty_body();
    const std::string type = util::ascii_lower(content_type.value_or(""));
    const auto keep = static_cast<std::size_t>(std::min({length, limit, std::uint64_t{window.size()}}));
    std::string_view candidate = window.substr(0, keep);
    candidate = candidate.substr(0, util::valid_utf8_prefix(candidate));

    // "javascript" only lets zero bytes through; it does not make a body Json.
    const bool keeps_zero_bytes = is_textual(type) || contains(type, "javascript");
    if (!keeps_zero_bytes && contains(candidate, std::string_view("\0", 1))) candidate = {};

    CapturedBody body{std::string(candidate), length, BodyKind::Text};
    // Truncated wins over every other kind: length 2000 with limit 1024 keeps at most 1024 bytes
    // and is Truncated even if they are valid JSON. size always records the full length.
    if (limit < length) {
        body.kind = BodyKind::Truncated;
    } else if (body.text.empty()) {
        // With the limit covering the body, empty text means the bytes were dropped, or the window
        // held nothing valid, so the body counts as Binary.
        body.kind = BodyKind::Binary;
    } else if (contains(type, "json")) {
        body.kind = BodyKind::Json;
    }
    return body;
}

}  // namespace drovane::body
