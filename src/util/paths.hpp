#pragma once

#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace drovane::util {

// TMPDIR when set and not empty, otherwise "/tmp".
std::filesystem::path user_temp_dir();

// The whole content of a file, or the operating system's text.
Result<std::string> read_file(const std::filesystem::path& path);

// True when `dir` is a directory (not a link to one) owned by this user and
// writable by nobody else.
bool is_private_dir(const std::filesystem::path& dir);

// Creates `dir` (and missing parents) with mode 0700, or accepts it when it
// already exists as a directory owned by this user with no group or other
// write access. Anything else is refused: the fallback /tmp is shared by every
// user, and a directory planted by someone else must never be trusted.
Status ensure_private_dir(const std::filesystem::path& dir);

// Writes `bytes` to a temporary file beside `target` (created with `mode`),
// then renames it over `target`, so a crash never leaves half a file.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                         unsigned mode = 0644);

}  // namespace drovane::util
