#pragma once

#include "shell/web/site.hpp"

namespace drovane::shell::web {

// Serves the embedded UI for GET and HEAD. index.html carries the meta tag
// that tells the page to use the HTTP bridge.
Response serve_static(const Request& request, std::string_view path);

// `html` with <meta name="drovane-bridge" content="http"> added at the start of <head>.
std::string with_bridge_meta(std::string_view html);

}  // namespace drovane::shell::web
