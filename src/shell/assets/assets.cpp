/*
 * Serves the UI files compiled into the program. find turns "/" into the index page,
 * binary-searches the generated table by path, and pairs the static bytes with a Content-Type
 * chosen from the file extension.
 */
#include "shell/assets/assets.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "shell/assets/table.hpp"

namespace drovane::shell::assets {

std::optional<Asset> find(std::string_view path) {
    if (path == "/") path = "/index.html";
    const Entry* end = table + table_size;
    // lower_bound relies on the table being sorted in the same byte order that string_view
    // comparison uses; it yields the first entry not less than the path, hence the equality check
    // below.
    const Entry* found = std::lower_bound(table, end, path, [](const Entry& entry, std::string_view wanted) {
        return std::string_view(entry.path) < wanted;
    });
    if (found == end || std::string_view(found->path) != path) return std::nullopt;
    // The view points into the static table, so the bytes are never copied and stay valid for the
    // whole run.
    std::string_view bytes(reinterpret_cast<const char*>(found->bytes), found->size);
    return Asset{found->path, bytes, mime_type_for(path)};
}

std::string_view mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".json", "application/json"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
        {".map", "application/json"},
    }};
    // Matching is by suffix in list order and is case-sensitive, so "/logo.PNG" gets the fallback
    // type.
    for (const auto& [extension, type] : types) {
        if (path.ends_with(extension)) return type;
    }
    return "application/octet-stream";
}

}  // namespace drovane::shell::assets
