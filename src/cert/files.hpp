#pragma once

#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace drovane::cert {

// The whole file as text. Errors: the system's text, or
// "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path);

// Whether the metadata of `path` can be read (following symlinks).
bool metadata_readable(const std::filesystem::path& path);

}  // namespace drovane::cert
