#pragma once

// The generated table of embedded files (written by cmake/embed_assets.cmake).

#include <cstddef>

namespace drovane::shell::assets {

struct Entry {
    const char* path;  // "/index.html", "/assets/index-abc.js", ...
    const unsigned char* bytes;
    std::size_t size;
};

// Sorted by path (byte order).
extern const Entry table[];
extern const std::size_t table_size;

}  // namespace drovane::shell::assets
