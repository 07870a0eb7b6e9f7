/*
 * Opens connections to upstream servers: connect_upstream uses an IP literal as is or else
 * resolves the name, and connects to one endpoint with Nagle off. TlsUpstream::open adds a client
 * TLS handshake with peer verification, SNI for DNS names and a host name check, while
 * close_upstream shuts a socket down both ways, reports unexpected shutdown errors to stderr and
 * closes it.
 */
#include "proxy/upstream.hpp"

#include <iostream>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>

#include "proxy/connection.hpp"
#include "proxy/mitm.hpp"

namespace drovane::proxy {

asio::awaitable<Result<tcp::socket>> connect_upstream(asio::any_io_executor executor, std::string host,
                                                      std::uint16_t port) {
    tcp::endpoint endpoint;
    boost::system::error_code not_literal;
    // A literal needs no lookup; any parse error means the text is treated as a name to resolve.
    const auto literal = asio::ip::make_address(host, not_literal);
    if (!not_literal) {
        endpoint = tcp::endpoint(literal, port);
    } else {
        // asio runs the system resolver on its own thread, off the runtime's.
        tcp::resolver resolver(executor);
        const std::string service = std::to_string(port);
        auto [error, results] = co_await resolver.async_resolve(host, service, use_tuple);
        if (error) co_return fail("dns error: " + error.message());
        if (results.empty()) co_return fail("could not resolve host");
        // Only the first resolved address is tried; if connecting to it fails, the others are not.
        endpoint = results.begin()->endpoint();
    }
    tcp::socket socket(executor);
    auto [error] = co_await socket.async_connect(endpoint, use_tuple);
    if (error) co_return fail("connection error: " + error.message());
    // Heads and bodies go out as separate writes; Nagle would hold the second.
    socket.set_option(tcp::no_delay(true), not_literal);
    co_return socket;
}

void report_upstream_error(const std::string& text) { std::cerr << "Upstream connection error: " << text << '\n'; }

void close_upstream(tcp::socket& socket) {
    boost::system::error_code error;
    socket.shutdown(tcp::socket::shutdown_both, error);
    // A not_connected result is not reported; any other shutdown error is printed, and the socket
    // is closed either way.
    if (error && error != asio::error::not_connected) report_upstream_error(error.message());
    socket.close(error);
}

void close_upstream(TlsStream& stream) { close_upstream(stream.next_layer()); }

asio::awaitable<Result<tcp::socket>> PlainUpstream::open(asio::any_io_executor executor) const {
    co_return co_await connect_upstream(executor, host, port);
}

asio::awaitable<Result<TlsStream>> TlsUpstream::open(asio::any_io_executor executor) const {
    auto socket = co_await connect_upstream(executor, host, port);
    if (!socket) co_return fail(socket.error());
    // The TCP connection is made first and simply dropped if the shared client configuration could
    // not be built.
    if (!context) co_return fail("tls config error: " + context_error);
    auto server_name = mitm::parse_server_name(host);
    if (!server_name) co_return fail("sni error: " + server_name.error());

    TlsStream stream(std::move(*socket), *context);
    stream.set_verify_mode(asio::ssl::verify_peer);
    // SNI carries only DNS names, so an IP literal is sent without one; the host name check below
    // still matches the certificate against the literal.
    if (server_name->is_dns_name) {
        if (!SSL_set_tlsext_host_name(stream.native_handle(), server_name->name.c_str()))
            co_return fail("sni error: failed to set server name");
    }
    stream.set_verify_callback(asio::ssl::host_name_verification(server_name->name));
    auto [error] = co_await stream.async_handshake(asio::ssl::stream_base::client, use_tuple);
    if (error) co_return fail("tls handshake error: " + error.message());
    co_return stream;
}

}  // namespace drovane::proxy
