#pragma once

// The updater over the HTTP bridge. Checks and installs run on the shared
// runtime, so the server keeps answering meanwhile.

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "shell/web/site.hpp"

namespace drovane::shell::web {

// POST /api/update/check and /api/invoke/shell:update_check: null or the update found.
boost::asio::awaitable<Response> check_update(Request request, std::shared_ptr<Site> site);

// POST /api/invoke/shell:update_install: null or the error; progress goes to the event stream.
boost::asio::awaitable<Response> install_update(Request request, std::shared_ptr<Site> site);

// POST /api/update/install: answers with an event stream of the progress, then "done" or
// "error"; the progress also goes to the event stream of /api/events.
boost::asio::awaitable<void> stream_update_install(boost::beast::tcp_stream& stream, Request request,
                                                   std::shared_ptr<Site> site);

// POST /api/update/relaunch and /api/invoke/shell:relaunch: answers, then asks the shell
// to exit, after which the program starts again.
boost::asio::awaitable<void> answer_relaunch(boost::beast::tcp_stream& stream, Request request,
                                             std::shared_ptr<Site> site);

}  // namespace drovane::shell::web
