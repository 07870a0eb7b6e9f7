#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drovane::body {

enum class BodyKind { Json, Text, Binary, Truncated, Empty };

const char* body_kind_to_string(BodyKind kind);

struct CapturedBody {
    std::string text;        // valid UTF-8, at most the limit in bytes
    std::uint64_t size = 0;  // length of the whole body
    BodyKind kind = BodyKind::Empty;
};

// `window` is what the caller kept of the body (at least min(length, limit)
// bytes when it has them); `length` is the body's full length.
CapturedBody capture_body(std::optional<std::string_view> content_type, std::string_view window,
                          std::uint64_t length, std::uint64_t limit);

inline CapturedBody empty_body() { return {}; }

}  // namespace drovane::body
