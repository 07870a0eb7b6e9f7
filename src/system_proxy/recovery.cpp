/*
 * Keeps one SystemProxySnapshot on disk as a marker file inside a directory that must be private
 * to this user. Writing serializes the snapshot to indented JSON and replaces the marker in one
 * step with mode 0600, so the directory has to exist first, which create_recovery_dir provides.
 * Reading accepts the marker only from a private directory, requires the whole file to be valid
 * UTF-8, rejects repeated keys and decodes with SystemProxySnapshot::from_json. Clearing treats an
 * absent marker as done.
 */
#include "system_proxy/recovery.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/json.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace drovane::system_proxy {

namespace fs = std::filesystem;

namespace {

constexpr const char* marker_name = ".drovane-proxy-recovery";

fs::path marker_path(const fs::path& dir) { return dir / marker_name; }

}  // namespace

fs::path recovery_dir() { return util::user_temp_dir() / "drovane-capture-recovery"; }

Status create_recovery_dir(const fs::path& dir) {
    auto created = util::ensure_private_dir(dir);
    if (!created) return fail("Failed to create recovery directory: " + created.error());
    return {};
}

Status write_recovery_marker(const fs::path& dir, const SystemProxySnapshot& snapshot) {
    const std::string bytes = util::pretty_json(snapshot.to_json());
    auto written = util::write_file_atomic(marker_path(dir), bytes, 0600);
    if (!written) return fail("Failed to write recovery marker: " + written.error());
    return {};
}

Result<std::optional<SystemProxySnapshot>> read_recovery_marker(const fs::path& dir) {
    const fs::path path = marker_path(dir);
    struct stat info {};
    // Any stat failure, not only a missing file, is reported as no marker rather than as an error.
    if (::stat(path.c_str(), &info) != 0) return std::optional<SystemProxySnapshot>{};
    // This runs after the existence test, so a marker in a directory that fails the test gives
    // nullopt, not an error.
    if (!util::is_private_dir(dir)) return std::optional<SystemProxySnapshot>{};

    auto bytes = util::read_file(path);
    if (!bytes) return fail("Failed to read recovery marker: " + bytes.error());
    if (util::valid_utf8_prefix(*bytes) != bytes->size()) {
        return fail("Failed to read recovery marker: the file is not valid UTF-8");
    }
    auto value = util::parse_json_strict(*bytes);
    if (!value) return fail("Failed to deserialize recovery snapshot: " + value.error());
    auto snapshot = SystemProxySnapshot::from_json(*value);
    if (!snapshot) return fail("Failed to deserialize recovery snapshot: " + snapshot.error());
    return std::optional<SystemProxySnapshot>{std::move(*snapshot)};
}

Status clear_recovery_marker(const fs::path& dir) {
    const fs::path path = marker_path(dir);
    struct stat info {};
    // lstat does not follow links, so a symbolic link at the marker path counts as present even
    // when its target is gone, and unlink removes the link itself.
    if (::lstat(path.c_str(), &info) != 0) return {};
    if (::unlink(path.c_str()) != 0) return fail("Failed to remove recovery marker: " + std::string(std::strerror(errno)));
    return {};
}

}  // namespace drovane::system_proxy
