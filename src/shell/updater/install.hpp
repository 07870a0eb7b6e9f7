#pragma once

#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace drovane::updater {

// Replaces the program file `target` (symbolic links followed) with `bytes`:
// written to a temporary file beside it with the target's permission bits,
// synced, then renamed over it. On failure the target is untouched and the
// temporary file removed. Error: "cannot install update to PATH: CAUSE".
Status replace_program(const std::filesystem::path& target, std::string_view bytes);

}  // namespace drovane::updater
