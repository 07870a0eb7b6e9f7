/*
 * Replaces a program file by writing the new bytes to a hidden temporary file in the target's
 * directory, with the target's permission bits. The file is synced, then renamed over the resolved
 * target. Finally the directory is synced so the rename itself persists. replace_program runs
 * these helpers in that order and removes the temporary file when a write or the rename fails.
 */
#include "shell/updater/install.hpp"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace drovane::updater {

namespace fs = std::filesystem;

namespace {

std::string errno_text() { return std::error_code(errno, std::system_category()).message(); }

// Unique per attempt, hidden, in the same directory so the rename stays on one file system.
fs::path temp_path_beside(const fs::path& target) {
    // The pid and a random number make the name differ across processes and attempts, for example
    // .prog.update-4312-123456.
    std::random_device random;
    std::string name = ".";
    name += target.filename().string();
    name += ".update-";
    name += std::to_string(::getpid());
    name += '-';
    name += std::to_string(random());
    return target.parent_path() / name;
}

Status write_all(int fd, std::string_view bytes) {
    // Partial writes advance the view and interrupted writes retry, so either every byte is
    // written or an error is returned.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text());
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Status write_temp_file(const fs::path& temp, std::string_view bytes, mode_t mode) {
    // O_EXCL refuses a file that already exists, and 0600 keeps the file private until fchmod
    // gives it its final mode.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(errno_text());
    Status written = write_all(fd, bytes);
    // fchmod, not the open mode: the umask must not strip the program's bits.
    if (written && ::fchmod(fd, mode) != 0) written = fail(errno_text());
    if (written && ::fsync(fd) != 0) written = fail(errno_text());
    // The descriptor is always closed; a close error is reported only when no earlier step failed.
    if (::close(fd) != 0 && written) written = fail(errno_text());
    return written;
}

// Makes the rename itself durable.
void sync_directory(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failures to open or sync the directory are ignored, because the rename has already taken
    // place.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

Status replace_program(const fs::path& target, std::string_view bytes) {
    const auto failed = [&](const fs::path& path, const std::string& cause) {
        return fail("cannot install update to " + path.string() + ": " + cause);
    };
    std::error_code ec;
    // Symbolic links are resolved so that the real file is replaced, not the link.
    const fs::path program = fs::canonical(target, ec);
    if (ec) return failed(target, ec.message());
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0) return failed(program, errno_text());
    if (!S_ISREG(info.st_mode)) return failed(program, "not a regular file");

    const fs::path temp = temp_path_beside(program);
    // Masking with 07777 keeps the setuid, setgid and sticky bits along with the rwx bits.
    if (auto written = write_temp_file(temp, bytes, info.st_mode & 07777); !written) {
        ::unlink(temp.c_str());
        return failed(program, written.error());
    }
    if (::rename(temp.c_str(), program.c_str()) != 0) {
        const std::string cause = errno_text();
        ::unlink(temp.c_str());
        return failed(program, cause);
    }
    sync_directory(program.parent_path());
    return {};
}

}  // namespace drovane::updater
