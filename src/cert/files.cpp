/*
 * File helpers for the certificate code: whole-file text reads and a stat-based existence test.
 */
#include "cert/files.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/paths.hpp"
#include "util/text.hpp"

namespace drovane::cert {

Result<std::string> read_text_file(const std::filesystem::path& path) {
    auto text = util::read_file(path);
    if (!text) return text;
    // valid_utf8_prefix gives the length of the valid leading part, so any invalid byte, even the
    // last, fails the whole read.
    if (util::valid_utf8_prefix(*text) != text->size()) return fail("stream did not contain valid UTF-8");
    return text;
}

bool metadata_readable(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace drovane::cert
