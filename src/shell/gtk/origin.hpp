#pragma once

// The window's pages come from the embedded assets under our own scheme; this
// origin is the only one the window shows and the bridge answers.

#include <string_view>

namespace drovane::shell::gtk {

inline constexpr const char* asset_scheme = "drovane";
inline constexpr std::string_view app_origin = "drovane://app";
inline constexpr const char* start_uri = "drovane://app/index.html";

inline bool is_app_uri(std::string_view uri) {
    return uri.starts_with(app_origin) && (uri.size() == app_origin.size() || uri[app_origin.size()] == '/');
}

}  // namespace drovane::shell::gtk
