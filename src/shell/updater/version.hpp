#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace drovane::updater {

// A semantic version: MAJOR.MINOR.PATCH[-PRE-RELEASE][+BUILD].
struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release

    // Precedence: build metadata is ignored, a pre-release sorts before its
    // release, identifiers compare numerically when both are numbers.
    std::strong_ordering operator<=>(const Version& other) const;
    bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

// Error: "invalid version `TEXT`".
Result<Version> parse_version(std::string_view text);

}  // namespace drovane::updater
