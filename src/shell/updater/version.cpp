/*
 * Parses semantic version strings and orders them by precedence. parse_version validates build
 * metadata and then drops it, collects pre-release identifiers as strings, and requires exactly
 * three numeric core parts. operator<=> compares the core numerically first, then compares the
 * pre-release lists identifier by identifier through compare_identifiers.
 */
#include "shell/updater/version.hpp"

#include <algorithm>
#include <charconv>

namespace drovane::updater {

namespace {

bool is_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        // Only ASCII letters, digits and hyphen are allowed. An empty identifier, as in
        // "1.0.0-a..b", is rejected.
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Numbers carry no leading zero ("01" is not a version part).
bool read_number(std::string_view text, std::uint64_t& value) {
    // "0" passes, but "01" fails.
    if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports out-of-range for a number above 2^64-1, so such a number is rejected
    // here.
    return ec == std::errc{} && end == text.data() + text.size();
}

// Empty pieces are kept: "a..b" gives ["a", "", "b"] and "" gives [""]. Callers then reject empty
// identifiers through is_identifier.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
    const bool a_numeric = is_digits(a);
    const bool b_numeric = is_digits(b);
    if (a_numeric && b_numeric) {
        // Numeric pre-release identifiers have passed read_number, so they carry no leading zero.
        // A longer digit string is therefore the larger number, and equal lengths compare as text,
        // with no overflow on long identifiers.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    // A numeric identifier sorts below any alphanumeric one, so "1" < "alpha".
    if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    // Otherwise the comparison is byte-wise ASCII, so "Beta" < "alpha".
    return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering Version::operator<=>(const Version& other) const {
    if (const auto order = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch);
        order != 0) {
        return order;
    }
    // When either side has no pre-release: both empty means equal, and only ours empty means we
    // are the release and greater, e.g. 1.0.0 > 1.0.0-rc.1.
    if (pre_release.empty() || other.pre_release.empty()) {
        return other.pre_release.size() == pre_release.size() ? std::strong_ordering::equal
               : pre_release.empty()                          ? std::strong_ordering::greater
                                                              : std::strong_ordering::less;
    }
    const auto count = std::min(pre_release.size(), other.pre_release.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (const auto order = compare_identifiers(pre_release[i], other.pre_release[i]); order != 0) {
            return order;
        }
    }
    // When all shared identifiers are equal, the longer list is greater, so 1.0.0-alpha <
    // 1.0.0-alpha.1.
    return pre_release.size() <=> other.pre_release.size();
}

Result<Version> parse_version(std::string_view text) {
    const auto invalid = [&] { return fail("invalid version `" + std::string(text) + "`"); };
    std::string_view rest = text;
    // Build metadata follows the first '+'. It is validated but not stored, so 1.0.0+a and 1.0.0+b
    // compare equal.
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        for (const auto identifier : split(rest.substr(plus + 1), '.')) {
            if (!is_identifier(identifier)) return invalid();
        }
        rest = rest.substr(0, plus);
    }
    Version version;
    // The first '-' left after removing the build part starts the pre-release. Later hyphens
    // belong to identifiers, as in 1.0.0-x-y.
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        for (const auto identifier : split(rest.substr(dash + 1), '.')) {
            std::uint64_t ignored = 0;
            // A numeric pre-release identifier must have no leading zero and fit in 64 bits. Its
            // value is discarded.
            if (!is_identifier(identifier) || (is_digits(identifier) && !read_number(identifier, ignored))) {
                return invalid();
            }
            version.pre_release.emplace_back(identifier);
        }
        rest = rest.substr(0, dash);
    }
    const auto core = split(rest, '.');
    if (core.size() != 3 || !read_number(core[0], version.major) || !read_number(core[1], version.minor) ||
        !read_number(core[2], version.patch)) {
        return invalid();
    }
    return version;
}

}  // namespace drovane::updater
