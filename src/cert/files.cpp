#include "cert/files.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/text.hpp"

namespace drovane::cert {

Result<std::string> read_text_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string cause = std::strerror(errno);
            ::close(fd);
            return fail(cause);
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (util::valid_utf8_prefix(text) != text.size()) return fail("stream did not contain valid UTF-8");
    return text;
}

bool metadata_readable(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace drovane::cert
