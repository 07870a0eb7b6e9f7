#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "proxy/types.hpp"
#include "settings.hpp"
#include "util/result.hpp"

namespace drovane::proxy {

// The socket address text for the listener: a bare IPv6 literal is bracketed.
std::string bind_address(std::string_view address, std::uint16_t port);

// Binds the listener and starts the accept loop on `executor`.
// Error: "failed to bind proxy: ...".
asio::awaitable<Result<ProxyHandle>> start_proxy(asio::any_io_executor executor, AppSettings settings,
                                                 EventSender sender);

// Serves one accepted connection until it closes.
asio::awaitable<void> handle_client(asio::ip::tcp::socket socket, asio::ip::tcp::endpoint client_address,
                                    RuntimeConfig config, EventSender sender);

}  // namespace drovane::proxy
