#include <gtest/gtest.h>

#include <string>

#include "body.hpp"

using drovane::body::BodyKind;
using drovane::body::capture_body;

namespace {

struct Case {
    const char* name;
    std::optional<std::string> content_type;
    std::string body;
    std::uint64_t limit;
    std::string text;
    BodyKind kind;
};

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

const std::string zero_in_middle = std::string("abc") + '\0' + "def";
const std::string euro = "\xE2\x82\xAC";  // three bytes

class CaptureBody : public testing::TestWithParam<Case> {};

TEST_P(CaptureBody, ClassifiesAndKeepsText) {
    const Case& c = GetParam();
    std::optional<std::string_view> type;
    if (c.content_type) type = *c.content_type;
    const auto captured = capture_body(type, c.body, c.body.size(), c.limit);
    EXPECT_EQ(captured.text, c.text);
    EXPECT_EQ(captured.kind, c.kind);
    EXPECT_EQ(captured.size, c.body.size());
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CaptureBody,
    testing::Values(
        Case{"empty_json", "application/json", "", 512, "", BodyKind::Empty},
        Case{"json", "application/problem+json; charset=utf-8", "{}", 512, "{}", BodyKind::Json},
        Case{"text_without_type", std::nullopt, "hello", 512, "hello", BodyKind::Text},
        Case{"limit_equal_length_not_truncated", "text/plain", "abcd", 4, "abcd", BodyKind::Text},
        Case{"limit_zero", "text/plain", "abcd", 0, "", BodyKind::Truncated},
        Case{"cut_inside_character", "text/plain", "a" + euro, 3, "a", BodyKind::Truncated},
        Case{"png_binary", "image/png", bytes({0x89, 'P', 'N', 'G'}), 512, "", BodyKind::Binary},
        Case{"png_truncated", "image/png", bytes({0x89, 'P', 'N', 'G'}), 2, "", BodyKind::Truncated},
        Case{"zero_byte_octet_stream", "application/octet-stream", zero_in_middle, 512, "", BodyKind::Binary},
        Case{"zero_byte_text_kept", "text/plain", zero_in_middle, 512, zero_in_middle, BodyKind::Text},
        Case{"zero_byte_javascript_kept", "application/javascript", zero_in_middle, 512, zero_in_middle,
             BodyKind::Text},
        Case{"mixed_case_type_textual", "Text/HTML; Charset=UTF-8", zero_in_middle, 512, zero_in_middle,
             BodyKind::Text},
        Case{"gzip_json_keeps_leading_byte", "application/json", bytes({0x1F, 0x8B, 0x08, 0x00}), 512,
             bytes({0x1F}), BodyKind::Json},
        Case{"form_post", "application/x-www-form-urlencoded", "a=1&b=2", 512, "a=1&b=2", BodyKind::Text},
        Case{"ld_json", "application/ld+json", "[1]", 512, "[1]", BodyKind::Json}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(CaptureBody, LargeJsonIsTruncatedOnACharacterBoundary) {
    std::string body;
    while (body.size() < 600 * 1024) body += "\"" + euro + "\",";
    body.resize(600 * 1024);
    const auto captured = capture_body("application/json", body, body.size(), 524288);
    EXPECT_EQ(captured.kind, BodyKind::Truncated);
    EXPECT_EQ(captured.size, 600u * 1024u);
    EXPECT_LE(captured.text.size(), 524288u);
    EXPECT_GE(captured.text.size(), 524288u - 3);
    EXPECT_EQ(body.compare(0, captured.text.size(), captured.text), 0);
}

TEST(CaptureBody, StreamedWindowCountsTheWholeLength) {
    // A relayed body is seen only through its first bytes; the size is the full length.
    const auto captured = capture_body("text/plain", "abc", 10'000'000, 3);
    EXPECT_EQ(captured.text, "abc");
    EXPECT_EQ(captured.size, 10'000'000u);
    EXPECT_EQ(captured.kind, BodyKind::Truncated);
}

}  // namespace
