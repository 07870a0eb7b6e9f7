#pragma once

// The headless UI server: the embedded page and the HTTP bridge on one
// loopback port, served by the shell's own event loop.

#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "commands.hpp"
#include "shell/web/event_hub.hpp"
#include "util/result.hpp"

namespace drovane::shell::web {

// Binds `endpoint` and serves there on `executor` until it stops. Returns the
// bound endpoint (port 0 picks a free one). Error: "failed to bind UI server: ...".
Result<boost::asio::ip::tcp::endpoint> start_ui_server(boost::asio::any_io_executor executor,
                                                       boost::asio::ip::tcp::endpoint endpoint,
                                                       commands::Context context, EventHub& hub,
                                                       std::string token);

}  // namespace drovane::shell::web
