#pragma once

// The headless UI server: the embedded page and the HTTP bridge on one
// loopback port, served by the shell's own event loop.

#include <functional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "commands.hpp"
#include "shell/facilities.hpp"
#include "shell/web/event_hub.hpp"
#include "util/result.hpp"

namespace drovane::shell::web {

// Binds `endpoint` and serves there on `executor` until it stops. Returns the
// bound endpoint (port 0 picks a free one). Error: "failed to bind UI server: ...".
// `request_exit` ends the shell's loop, as SIGTERM does; a relaunch calls it.
Result<boost::asio::ip::tcp::endpoint> start_ui_server(boost::asio::any_io_executor executor,
                                                       boost::asio::ip::tcp::endpoint endpoint,
                                                       commands::Context context, EventHub& hub,
                                                       std::string token, Updates& updates,
                                                       std::function<void()> request_exit);

}  // namespace drovane::shell::web
