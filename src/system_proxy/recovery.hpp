#pragma once

// The crash-recovery marker: the snapshot taken before switching the system
// proxy, kept on disk until the settings are put back.

#include <filesystem>
#include <optional>

#include "system_proxy/snapshot.hpp"
#include "util/result.hpp"

namespace drovane::system_proxy {

// The per-user temporary directory joined with "drovane-capture-recovery".
std::filesystem::path recovery_dir();

// Creates the directory private to this user, or accepts it when it already is
// (owned by us, not writable by group or others). The error reads
// "Failed to create recovery directory: CAUSE".
Status create_recovery_dir(const std::filesystem::path& dir);

Status write_recovery_marker(const std::filesystem::path& dir, const SystemProxySnapshot& snapshot);

// Absent when there is no marker, or when the directory is not private to this
// user (a marker planted by someone else would redirect our traffic).
Result<std::optional<SystemProxySnapshot>> read_recovery_marker(const std::filesystem::path& dir);

Status clear_recovery_marker(const std::filesystem::path& dir);

}  // namespace drovane::system_proxy
