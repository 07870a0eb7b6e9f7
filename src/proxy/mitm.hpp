#pragma once

// CONNECT interception: every tunnel is answered by the proxy, which then
// speaks TLS to the client with a leaf for the CONNECT host and forwards each
// decrypted request over a new, verified TLS connection.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "capture/records.hpp"
#include "proxy/connection.hpp"
#include "proxy/http.hpp"
#include "proxy/types.hpp"
#include "proxy/upstream.hpp"
#include "util/result.hpp"

namespace drovane::proxy::mitm {

struct Authority {
    std::string host;  // as written, IPv6 without brackets
    std::uint16_t port = 443;

    bool operator==(const Authority&) const = default;
};

Result<Authority> parse_authority(std::string_view text);

using TlsContext = std::shared_ptr<asio::ssl::context>;

// TLS 1.2 and 1.3 server side with one certificate chain and key, no ALPN.
Result<TlsContext> build_tls_server_config(const std::string& cert_pem, const std::string& key_pem);

// TLS 1.2 and 1.3 client side trusting only the upstream anchors.
Result<TlsContext> build_tls_client_config();

struct ServerName {
    std::string name;
    bool is_dns_name = false;  // false for an IP address literal
};

// Error: "failed to parse server name for SNI: ...".
Result<ServerName> parse_server_name(std::string_view host);

// The Host value sent upstream: IPv6 in brackets, ":port" unless 443.
std::string upstream_host_header(std::string_view host, std::uint16_t port);

capture::SessionDetail build_session_detail(const http::SessionParts& parts);

// Answers a CONNECT and, once the 200 is written, hands the connection to a
// tunnel task of its own.
asio::awaitable<Result<Next>> handle_connect(tcp::socket& client, beast::flat_buffer& buffer, RequestParser& parser,
                                             RuntimeConfig config, tcp::endpoint client_address, EventSender sender);

// Forwards one decrypted request of a tunnel to the tunnel's host and port.
asio::awaitable<Result<Next>> forward_https(TlsStream& client, beast::flat_buffer& buffer, RequestParser& parser,
                                            std::string host, std::uint16_t port, RuntimeConfig config,
                                            tcp::endpoint client_address, EventSender sender);

}  // namespace drovane::proxy::mitm
