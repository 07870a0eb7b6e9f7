#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/updater/version.hpp"
#include "util/result.hpp"

namespace drovane::updater {

// What the update manifest says about the newest release for one platform.
struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;        // where the new program file is downloaded from
    std::string signature;  // base64 of its minisign signature file
};

// Reads the manifest JSON (format in README.md). The platform's entry is
// looked up only when the release is newer than `current`: an older or equal
// release is nullopt, whatever its platforms.
// Errors: "invalid update manifest: REASON", "update manifest has no download for PLATFORM".
Result<std::optional<Release>> read_manifest(std::string_view text, std::string_view platform,
                                             const Version& current);

}  // namespace drovane::updater
