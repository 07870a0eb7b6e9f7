/*
 * Checks the util JSON and text helpers: the layout of pretty_json, how parse_json_strict rejects
 * repeated keys, the error wording of the typed field readers, unicode_lower, and
 * valid_utf8_prefix. Each test compares a fixed input against an exact string or byte count, so
 * these expected texts fix the wording that callers and other tests rely on.
 */
#include <gtest/gtest.h>

#include "util/json.hpp"
#include "util/text.hpp"

namespace json = boost::json;
using namespace drovane::util;

TEST(PrettyJson, IndentsTwoSpacesWithoutTrailingNewline) {
    // The keys are already in alphabetical order, so this test does not show whether pretty_json
    // keeps insertion order or sorts. An empty array and an empty object each stay on one line as
    // [] and {}. The string escapes its quotes and newline but leaves the non-ASCII letter as it
    // is.
    const json::value doc = json::object{
        {"format", "json"},
        {"sessions", json::array{json::object{{"a", nullptr}, {"b", json::array{}}, {"c", json::object{}}}}},
        {"text", "ü \"q\" \n"},
    };
    EXPECT_EQ(pretty_json(doc),
              "{\n"
              "  \"format\": \"json\",\n"
              "  \"sessions\": [\n"
              "    {\n"
              "      \"a\": null,\n"
              "      \"b\": [],\n"
              "      \"c\": {}\n"
              "    }\n"
              "  ],\n"
              "  \"text\": \"ü \\\"q\\\" \\n\"\n"
              "}");
}

TEST(StrictJson, RejectsRepeatedKeysAtAnyDepth) {
    EXPECT_EQ(parse_json_strict(R"({"port": 1, "port": 2})").error(), "duplicate field `port`");
    EXPECT_EQ(parse_json_strict(R"({"settings": {"a": 1, "a": 1}})").error(), "duplicate field `a`");
    // The same key in two sibling objects is accepted, because the duplicate check applies within
    // one object and not across the whole document.
    EXPECT_TRUE(parse_json_strict(R"({"a": {"x": 1}, "b": {"x": 1}})").has_value());
    EXPECT_FALSE(parse_json_strict("{").has_value());
}

TEST(StrictJson, FieldReadersNameTheProblem) {
    // The object is parsed with the ordinary parser, not parse_json_strict, so the readers are
    // tested on their own. 70000 is above 65535 and -1 is below zero, and both are reported as an
    // invalid value, not an invalid type.
    const auto object = json::parse(R"({"port": 70000, "name": 5, "neg": -1, "flag": "yes", "ok": 8899})").as_object();
    EXPECT_EQ(read_u16_field(object, "port").error(), "invalid value: integer `70000`, expected u16");
    EXPECT_EQ(read_u16_field(object, "neg").error(), "invalid value: integer `-1`, expected u16");
    EXPECT_EQ(read_string_field(object, "name").error(), "invalid type: integer `5`, expected a string");
    EXPECT_EQ(read_bool_field(object, "flag").error(), "invalid type: string \"yes\", expected a boolean");
    EXPECT_EQ(read_string_field(object, "missing").error(), "missing field `missing`");
    EXPECT_EQ(*read_u16_field(object, "ok"), 8899);
    // A missing optional field is a success that holds nullopt, while the required reader above
    // reports "missing field" for the same key.
    EXPECT_EQ(*read_optional_string_field(object, "missing"), std::nullopt);
}

TEST(Text, LowerCasesBeyondAscii) {
    EXPECT_EQ(unicode_lower("API.Example.COM"), "api.example.com");
    EXPECT_EQ(unicode_lower("ÄÖÜ ΣΑΣ"), "äöü σασ");
    // The invalid byte passes through unchanged, and the ASCII letters on each side of it are
    // still lowered.
    EXPECT_EQ(unicode_lower(std::string("A\xFFZ")), std::string("a\xFFz"));
}

// The result counts bytes, not characters: a valid four-byte sequence followed by '!' gives 5.
TEST(Text, ValidUtf8PrefixStopsAtFirstBadSequence) {
    EXPECT_EQ(valid_utf8_prefix("abc"), 3u);
    EXPECT_EQ(valid_utf8_prefix("a\xE2\x82"), 1u);             // incomplete at the end
    EXPECT_EQ(valid_utf8_prefix("ab\xC0\x80z"), 2u);           // overlong
    EXPECT_EQ(valid_utf8_prefix("\xED\xA0\x80"), 0u);          // surrogate
    EXPECT_EQ(valid_utf8_prefix("\xF0\x9F\x98\x80!"), 5u);     // emoji
}
