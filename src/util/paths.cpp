/*
 * POSIX helpers for files and directories used by the recovery code. Directory privacy is one test
 * shared by is_private_dir and ensure_private_dir: lstat must show a real directory owned by the
 * effective user, with no group or other write bits. read_file and write_file_atomic retry calls
 * interrupted by signals and capture the errno text before close can change it. write_file_atomic
 * writes, syncs and renames a uniquely named sibling file, so readers see either the old file or
 * the whole new one.
 */
#include "util/paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace drovane::util {

namespace fs = std::filesystem;

fs::path user_temp_dir() {
    const char* value = std::getenv("TMPDIR");
    // An empty TMPDIR is treated the same as an unset one.
    if (value != nullptr && *value != '\0') return fs::path(value);
    return fs::path("/tmp");
}

Result<std::string> read_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    std::string bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A zero-byte read marks end of file, so an empty file returns an empty string.
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string cause = std::strerror(errno);
            ::close(fd);
            return fail(cause);
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

bool is_private_dir(const fs::path& dir) {
    struct stat info {};
    // lstat does not follow links, so a symlink to a directory is not S_ISDIR and the test fails.
    if (::lstat(dir.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

Status ensure_private_dir(const fs::path& dir) {
    std::error_code ec;
    // The error code here is not checked; a missing parent then makes mkdir below fail with
    // ENOENT.
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    // EEXIST falls through to the checks below, which decide whether an existing path is accepted.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(std::strerror(errno));
    }
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) return fail(std::strerror(errno));
    if (!S_ISDIR(info.st_mode)) {
        return fail(dir.string() + " is not a directory");
    }
    if (info.st_uid != ::geteuid()) {
        return fail(dir.string() + " is owned by another user");
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return fail(dir.string() + " is writable by other users");
    }
    return {};
}

namespace {

std::string temp_name_beside(const fs::path& target) {
    // The generator is seeded once per thread, and the pid plus a random 64-bit number keep names
    // from different processes and threads apart.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return target.string() + ".tmp-" + std::to_string(::getpid()) + "-" +
           std::to_string(rng());
}

}  // namespace

Status write_file_atomic(const fs::path& target, std::string_view bytes, unsigned mode) {
    const std::string temp = temp_name_beside(target);
    // O_EXCL refuses to open an existing file or symlink at the temporary name rather than writing
    // through it.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return fail(std::strerror(errno));
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string cause = std::strerror(errno);
            ::close(fd);
            ::unlink(temp.c_str());
            return fail(cause);
        }
        written += static_cast<std::size_t>(n);
    }
    const bool synced = ::fsync(fd) == 0;
    // errno is captured right after fsync, before close can overwrite it; when fsync succeeded, a
    // close failure supplies the cause instead.
    const std::string sync_cause = synced ? "" : std::strerror(errno);
    if (::close(fd) != 0 || !synced) {
        const std::string cause = synced ? std::strerror(errno) : sync_cause;
        ::unlink(temp.c_str());
        return fail(cause);
    }
    // The temporary file sits in the same directory as target, so rename stays on one file system
    // and replaces target in one step.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const std::string cause = std::strerror(errno);
        ::unlink(temp.c_str());
        return fail(cause);
    }
    return {};
}

}  // namespace drovane::util
