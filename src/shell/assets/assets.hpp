#pragma once

// The built UI, compiled into the program. Both shells serve from here.

#include <optional>
#include <string_view>

namespace drovane::shell::assets {

struct Asset {
    std::string_view path;
    std::string_view bytes;
    std::string_view mime_type;
};

// Looks up an absolute path ("/index.html"). "/" means "/index.html". Query
// and fragment must already be removed.
std::optional<Asset> find(std::string_view path);

// The Content-Type for a file name, by its extension.
std::string_view mime_type_for(std::string_view path);

}  // namespace drovane::shell::assets
