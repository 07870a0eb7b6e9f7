// Forwarding the decrypted requests of a tunnel over verified TLS.

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>

#include "cert/roots.hpp"
#include "proxy/exchange.hpp"
#include "proxy/mitm.hpp"

namespace drovane::proxy::mitm {

// The client context is limited to TLS 1.2 and 1.3 and verifies the upstream peer against the
// roots added by add_upstream_trust. An exception thrown while building becomes the failure text.
Result<TlsContext> build_tls_client_config() {
    try {
        auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
        context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression);
        if (SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION) != 1 ||
            SSL_CTX_set_max_proto_version(context->native_handle(), TLS1_3_VERSION) != 1) {
            return fail("cannot set protocol versions");
        }
        if (auto trusted = cert::add_upstream_trust(*context); !trusted) return fail(trusted.error());
        // With verify_peer, a handshake fails when the upstream's certificate chain does not
        // verify against those roots.
        context->set_verify_mode(asio::ssl::verify_peer);
        return context;
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}

namespace {

bool is_dns_label(std::string_view label) {
    // A label is 1 to 63 characters and may not start or end with a hyphen. Underscore is accepted
    // alongside letters, digits and hyphens.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

bool is_dns_name(std::string_view name) {
    // One trailing dot is allowed and is not counted toward the 253-character limit.
    if (name.ends_with('.')) name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return false;
    std::string_view last;
    // Every dot-separated label must pass, so an empty label such as the middle of "a..b" rejects
    // the name.
    for (std::string_view rest = name;;) {
        const auto dot = rest.find('.');
        last = rest.substr(0, dot);
        if (!is_dns_label(last)) return false;
        if (dot == std::string_view::npos) break;
        rest = rest.substr(dot + 1);
    }
    // A name whose last label is all digits would read as an IPv4 address.
    return last.find_first_not_of("0123456789") != std::string_view::npos;
}

// The path and query of a tunnel request's target, "/" when it has none.
std::string request_path(std::string_view target) {
    // Origin-form and asterisk targets are used as they are. An absolute URI is reduced to its
    // encoded path and query, and an unparsable one becomes "/".
    if (target.starts_with('/') || target == "*") return std::string(target);
    auto parsed = boost::urls::parse_uri(target);
    if (!parsed) return "/";
    std::string path = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
    if (parsed->has_query()) path += "?" + std::string(parsed->encoded_query());
    return path;
}

}  // namespace

// Text that parses as an IP address is returned with the second field false and no DNS check.
// Anything else must be a DNS name and is returned with true.
Result<ServerName> parse_server_name(std::string_view host) {
    boost::system::error_code not_literal;
    asio::ip::make_address(host, not_literal);
    if (!not_literal) return ServerName{std::string(host), false};
    if (!is_dns_name(host)) return fail("failed to parse server name for SNI: invalid dns name");
    return ServerName{std::string(host), true};
}

std::string upstream_host_header(std::string_view host, std::uint16_t port) {
    // A host containing a colon is taken as an IPv6 literal and bracketed, and the port is added
    // only when it is not 443. ("::1", 8443) gives "[::1]:8443", and ("a.test", 443) gives
    // "a.test".
    std::string value = host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]" : std::string(host);
    if (port != 443) value += ":" + std::to_string(port);
    return value;
}

// This starts from the plain record and overrides scheme, url and decrypted. The url uses host and
// path as stored, with no port and no lowering.
capture::SessionDetail build_session_detail(const http::SessionParts& parts) {
    capture::SessionDetail detail = http::build_session_detail(parts);
    detail.scheme = "HTTPS";
    detail.url = "https://" + parts.host + parts.path;
    detail.decrypted = true;
    return detail;
}

asio::awaitable<Result<Next>> forward_https(TlsStream& client, beast::flat_buffer& buffer, RequestParser& parser,
                                            std::string host, std::uint16_t port, RuntimeConfig config,
                                            tcp::endpoint client_address, EventSender sender) {
    Exchange exchange = begin_exchange(parser, client_address, config, std::move(sender), &build_session_detail);
    exchange.parts.scheme = "HTTPS";
    exchange.parts.host = host;
    exchange.parts.path = request_path(parser.get().target());
    // Upstream receives the same path that is recorded for the session. Host is rebuilt from the
    // CONNECT host and port rather than copied from the client's header.
    exchange.target = exchange.parts.path;
    exchange.host_header = upstream_host_header(host, port);

    TlsUpstream upstream{.host = host, .port = port, .context = nullptr, .context_error = {}};
    // A context from the runtime config, or its stored error, is used when present. Otherwise a
    // fresh context is built for this one request, and a build failure is passed on as
    // context_error.
    if (config.upstream_tls) {
        upstream.context = config.upstream_tls->context;
        upstream.context_error = config.upstream_tls->error;
    } else {
        auto built = build_tls_client_config();
        if (built) upstream.context = *built;
        else upstream.context_error = built.error();
    }
    co_return co_await forward_exchange(client, buffer, parser, std::move(exchange), std::move(upstream));
}

}  // namespace drovane::proxy::mitm
