/*
 * Formats and parses JSON with Boost.JSON and supplies strict typed readers whose error texts
 * follow one pattern. Output is either Boost's compact serialization or a recursive indented
 * writer. Strict parsing runs the text twice: first through a SAX handler whose only effect is to
 * stop at the first repeated key in an object, then through the ordinary DOM parser that builds
 * the returned value. The readers check a value's kind and range and build messages through
 * describe and invalid_type; the field and optional forms look up a key first and pass the inner
 * reader's text through unchanged.
 */
#include "util/json.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <limits>
#include <set>

namespace drovane::util {

std::string compact_json(const json::value& value) { return json::serialize(value); }

namespace {

// Two spaces per level, so depth 3 appends six spaces.
void write_indent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

// Nested values go one per line at depth + 1, with the closing bracket at depth; e.g. {"a":[1]}
// becomes "{", then two spaces and "a": [, then four spaces and 1, then two spaces and "]", then
// "}".
void write_pretty(std::string& out, const json::value& value, int depth) {
    if (value.is_object()) {
        const auto& object = value.get_object();
        if (object.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        for (const auto& entry : object) {
            // The separator goes before every member but the first, so no comma follows the last
            // one.
            if (!first) out += ",\n";
            first = false;
            write_indent(out, depth + 1);
            // Wrapping the key in a value lets serialize add the quotes and escape it.
            out += json::serialize(json::value(entry.key()));
            out += ": ";
            write_pretty(out, entry.value(), depth + 1);
        }
        out += "\n";
        write_indent(out, depth);
        out += "}";
        return;
    }
    if (value.is_array()) {
        const auto& array = value.get_array();
        if (array.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        bool first = true;
        for (const auto& item : array) {
            if (!first) out += ",\n";
            first = false;
            write_indent(out, depth + 1);
            write_pretty(out, item, depth + 1);
        }
        out += "\n";
        write_indent(out, depth);
        out += "]";
        return;
    }
    // Scalars use the compact serializer, so strings keep their JSON escapes and numbers keep
    // Boost's spelling.
    out += json::serialize(value);
}

// Walks the parsed text with Boost.JSON's SAX parser only to notice repeated
// keys, which the DOM parser would silently collapse.
class DuplicateKeyFinder {
public:
    // basic_parser reads these limits from the handler; the largest size_t leaves sizes unbounded
    // in this pass.
    constexpr static std::size_t max_object_size = std::size_t(-1);
    constexpr static std::size_t max_array_size = std::size_t(-1);
    constexpr static std::size_t max_key_size = std::size_t(-1);
    constexpr static std::size_t max_string_size = std::size_t(-1);

    // Set once, to the first repeated key, and read by parse_json_strict.
    std::optional<std::string> duplicate;

    bool on_document_begin(boost::system::error_code&) { return true; }
    bool on_document_end(boost::system::error_code&) { return true; }
    // Each open object gets its own key set on a stack, so a key repeated in a nested or sibling
    // object is not a repeat: {"a":{"a":1}} passes, while {"a":1,"a":2} stops at the second "a".
    bool on_object_begin(boost::system::error_code&) {
        keys_.emplace_back();
        return true;
    }
    bool on_object_end(std::size_t, boost::system::error_code&) {
        keys_.pop_back();
        return true;
    }
    bool on_array_begin(boost::system::error_code&) { return true; }
    bool on_array_end(std::size_t, boost::system::error_code&) { return true; }
    // A long key can arrive in pieces, which collect in key_ until on_key delivers the last one.
    bool on_key_part(std::string_view part, std::size_t, boost::system::error_code&) {
        key_ += part;
        return true;
    }
    bool on_key(std::string_view part, std::size_t, boost::system::error_code& ec) {
        key_ += part;
        // keys_ is not empty here, because keys only occur inside an object.
        if (!keys_.back().insert(key_).second && !duplicate) {
            duplicate = key_;
            // Returning false with an error set makes the parser stop, so nothing after the first
            // repeat is examined.
            ec = json::error::syntax;
            return false;
        }
        // key_ is cleared only after an accepted key, so the next key starts empty.
        key_.clear();
        return true;
    }
    bool on_string_part(std::string_view, std::size_t, boost::system::error_code&) { return true; }
    bool on_string(std::string_view, std::size_t, boost::system::error_code&) { return true; }
    bool on_number_part(std::string_view, boost::system::error_code&) { return true; }
    bool on_int64(std::int64_t, std::string_view, boost::system::error_code&) { return true; }
    bool on_uint64(std::uint64_t, std::string_view, boost::system::error_code&) { return true; }
    bool on_double(double, std::string_view, boost::system::error_code&) { return true; }
    bool on_bool(bool, boost::system::error_code&) { return true; }
    bool on_null(boost::system::error_code&) { return true; }
    bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
    bool on_comment(std::string_view, boost::system::error_code&) { return true; }

private:
    std::vector<std::set<std::string>> keys_;
    std::string key_;
};

// Names a value for error texts: 3 gives "integer `3`", the string x gives string "x" with JSON
// quotes, and arrays and objects give only "sequence" and "map".
std::string describe(const json::value& value) {
    switch (value.kind()) {
        case json::kind::null: return "null";
        case json::kind::bool_: return std::string("boolean `") + (value.get_bool() ? "true" : "false") + "`";
        case json::kind::int64: return "integer `" + std::to_string(value.get_int64()) + "`";
        case json::kind::uint64: return "integer `" + std::to_string(value.get_uint64()) + "`";
        case json::kind::double_: return "floating point `" + json::serialize(value) + "`";
        case json::kind::string: return "string " + json::serialize(value);
        case json::kind::array: return "sequence";
        case json::kind::object: return "map";
    }
    return "value";
}

// Builds texts such as "invalid type: boolean `true`, expected a string".
std::unexpected<std::string> invalid_type(const json::value& value, std::string_view expected) {
    return fail("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

// Boost.JSON stores an integer that fits int64 as int64, so both integer kinds are checked. For
// u16, 70000 gives "invalid value: integer `70000`, expected u16", -1 is also an invalid value,
// and 80.0 is a floating point value and fails as an invalid type.
template <class Unsigned>
Result<Unsigned> read_unsigned(const json::value& value, std::string_view name) {
    if (value.is_uint64()) {
        if (value.get_uint64() > std::numeric_limits<Unsigned>::max()) {
            return fail("invalid value: " + describe(value) + ", expected " + std::string(name));
        }
        return static_cast<Unsigned>(value.get_uint64());
    }
    if (value.is_int64()) {
        const auto n = value.get_int64();
        // The sign test comes first, so the cast to uint64 never sees a negative number.
        if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<Unsigned>::max()) {
            return fail("invalid value: " + describe(value) + ", expected " + std::string(name));
        }
        return static_cast<Unsigned>(n);
    }
    return invalid_type(value, name);
}

// Turns a value reader into a field reader with the same Result type; a missing key fails before
// the reader runs.
template <class Read>
auto read_field(const json::object& object, std::string_view key, Read read)
    -> decltype(read(std::declval<const json::value&>())) {
    auto field = require_field(object, key);
    if (!field) return fail(field.error());
    return read(**field);
}

}  // namespace

std::string pretty_json(const json::value& value) {
    std::string out;
    write_pretty(out, value, 0);
    return out;
}

Result<json::value> parse_json_strict(std::string_view text) {
    boost::system::error_code ec;
    // Uses default parse_options, the same options the json::parse call below uses.
    json::basic_parser<DuplicateKeyFinder> checker{json::parse_options{}};
    // Passing false tells the parser the text is complete; after this pass only the handler's
    // duplicate is consulted.
    checker.write_some(false, text.data(), text.size(), ec);
    if (checker.handler().duplicate) {
        return fail("duplicate field `" + *checker.handler().duplicate + "`");
    }
    // The DOM parse builds the value that is returned, and a syntax error comes back as its
    // message.
    json::value value = json::parse(text, ec);
    if (ec) return fail(ec.message());
    return value;
}

Result<const json::object*> expect_object(const json::value& value, std::string_view what) {
    if (!value.is_object()) return invalid_type(value, what);
    return &value.get_object();
}

Result<const json::array*> expect_array(const json::value& value, std::string_view what) {
    if (!value.is_array()) return invalid_type(value, what);
    return &value.get_array();
}

// A key whose value is null counts as present here; only the optional readers treat null as
// absent.
Result<const json::value*> require_field(const json::object& object, std::string_view key) {
    const auto* field = object.if_contains(key);
    if (field == nullptr) return fail("missing field `" + std::string(key) + "`");
    return field;
}

Result<std::string> read_string(const json::value& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    // Copies out of the json::string, so the result does not depend on the lifetime of the parsed
    // document.
    return std::string(value.get_string());
}

Result<bool> read_bool(const json::value& value) {
    if (!value.is_bool()) return invalid_type(value, "a boolean");
    return value.get_bool();
}

Result<std::uint16_t> read_u16(const json::value& value) { return read_unsigned<std::uint16_t>(value, "u16"); }
Result<std::uint32_t> read_u32(const json::value& value) { return read_unsigned<std::uint32_t>(value, "u32"); }
Result<std::uint64_t> read_u64(const json::value& value) { return read_unsigned<std::uint64_t>(value, "u64"); }

// Stops at the first element that is not a string and returns only that element's error, e.g.
// ["a", 1] gives "invalid type: integer `1`, expected a string".
Result<std::vector<std::string>> read_string_array(const json::value& value) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<std::string> items;
    for (const auto& item : value.get_array()) {
        auto text = read_string(item);
        if (!text) return fail(text.error());
        items.push_back(std::move(*text));
    }
    return items;
}

Result<std::string> read_string_field(const json::object& o, std::string_view k) { return read_field(o, k, read_string); }
Result<bool> read_bool_field(const json::object& o, std::string_view k) { return read_field(o, k, read_bool); }
Result<std::uint16_t> read_u16_field(const json::object& o, std::string_view k) { return read_field(o, k, read_u16); }
Result<std::uint32_t> read_u32_field(const json::object& o, std::string_view k) { return read_field(o, k, read_u32); }
Result<std::uint64_t> read_u64_field(const json::object& o, std::string_view k) { return read_field(o, k, read_u64); }

namespace {

// Absent and null both give nullopt, which matches optional_value writing nullopt as null; any
// other value must pass read.
template <class T, class Read>
Result<std::optional<T>> read_optional(const json::object& object, std::string_view key, Read read) {
    const auto* field = object.if_contains(key);
    if (field == nullptr || field->is_null()) return std::optional<T>{};
    auto value = read(*field);
    if (!value) return fail(value.error());
    return std::optional<T>{std::move(*value)};
}

}  // namespace

Result<std::optional<std::string>> read_optional_string_field(const json::object& o, std::string_view k) {
    return read_optional<std::string>(o, k, read_string);
}
Result<std::optional<bool>> read_optional_bool_field(const json::object& o, std::string_view k) {
    return read_optional<bool>(o, k, read_bool);
}
Result<std::optional<std::uint16_t>> read_optional_u16_field(const json::object& o, std::string_view k) {
    return read_optional<std::uint16_t>(o, k, read_u16);
}

}  // namespace drovane::util
