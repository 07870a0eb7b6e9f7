#pragma once

// Opening and closing upstream connections. Failures to open are the texts
// the client receives with its 502 answer.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "util/result.hpp"

namespace drovane::proxy {

using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

// Resolves `host` (an IP literal stands for itself) and connects to the first
// address only. Errors: "dns error: ...", "could not resolve host",
// "connection error: ...".
boost::asio::awaitable<Result<boost::asio::ip::tcp::socket>> connect_upstream(boost::asio::any_io_executor executor,
                                                                              std::string host, std::uint16_t port);

// Writes "Upstream connection error: TEXT" to standard error.
void report_upstream_error(const std::string& text);

// Ends an upstream connection once its exchange is over.
void close_upstream(boost::asio::ip::tcp::socket& socket);
void close_upstream(TlsStream& stream);

// A plain TCP connection to host and port.
struct PlainUpstream {
    std::string host;
    std::uint16_t port = 80;

    boost::asio::awaitable<Result<boost::asio::ip::tcp::socket>> open(boost::asio::any_io_executor executor) const;
};

// A TLS connection verified against the upstream trust anchors.
struct TlsUpstream {
    std::string host;
    std::uint16_t port = 443;
    std::shared_ptr<boost::asio::ssl::context> context;  // null when it could not be built
    std::string context_error;

    boost::asio::awaitable<Result<TlsStream>> open(boost::asio::any_io_executor executor) const;
};

}  // namespace drovane::proxy
