#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "shell/updater/progress.hpp"
#include "util/result.hpp"

namespace drovane::updater {

// GETs `url` over verified TLS (built-in roots plus DROVANE_EXTRA_CA_FILE, SNI,
// host-name check) and returns the body. Follows a few redirects, each of
// which must stay on HTTPS. A body over `body_limit` bytes is refused.
// Everything after name resolution, redirects included, must finish within
// `time_limit`. `on_progress` (may be empty) sees the final body arrive.
boost::asio::awaitable<Result<std::string>> https_get(std::string url, std::uint64_t body_limit,
                                                      std::chrono::milliseconds time_limit,
                                                      ProgressHandler on_progress);

}  // namespace drovane::updater
