#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "shell/web/site.hpp"

namespace drovane::shell::web {

// Answers an authorised /api/ request other than the event stream.
// `segments` is the decoded path after "/api".
boost::asio::awaitable<Response> handle_api(Request request, std::vector<std::string> segments,
                                            std::shared_ptr<Site> site);

}  // namespace drovane::shell::web
