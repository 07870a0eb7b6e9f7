#pragma once

// What every connection of the headless UI server shares.

#include <chrono>
#include <functional>

#include <boost/beast/http.hpp>

#include "commands.hpp"
#include "shell/facilities.hpp"
#include "shell/web/access.hpp"
#include "shell/web/event_hub.hpp"

namespace drovane::shell::web {

namespace http = boost::beast::http;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// How long one write to a browser may take.
inline constexpr std::chrono::seconds write_timeout{30};

struct Site {
    commands::Context context;  // its sink is `hub`
    EventHub* hub = nullptr;
    Access access;
    Updates* updates = nullptr;
    std::function<void()> request_exit;  // as SIGTERM does
};

// A response with `body` of `content_type`, matching the request's version and keep-alive.
Response make_response(const Request& request, http::status status, std::string content_type, std::string body);

// The error convention of the bridge: the text as a JSON string.
Response error_response(const Request& request, http::status status, std::string_view text);

}  // namespace drovane::shell::web
