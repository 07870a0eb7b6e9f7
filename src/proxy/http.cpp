// Routing one request of a plain client connection, and plain forwarding.

#include "proxy/http.hpp"

#include "proxy/exchange.hpp"
#include "proxy/mitm.hpp"
#include "proxy/routes.hpp"

namespace drovane::proxy::http {

// CONNECT is tested first because its authority-form target, such as "a.test:443", neither starts
// with '/' nor carries "://", so forward_http would answer it with a 400.
asio::awaitable<Result<Next>> handle_request(tcp::socket& client, beast::flat_buffer& buffer,
                                             RequestParser& parser, RuntimeConfig config,
                                             tcp::endpoint client_address, EventSender sender) {
    const auto& request = parser.get();
    if (request.method() == bhttp::verb::connect) {
        co_return co_await mitm::handle_connect(client, buffer, parser, std::move(config), client_address,
                                                std::move(sender));
    }
    const std::string_view target = request.target();
    // An origin-form or asterisk target is addressed to the proxy itself. The query is cut off so
    // routes match on the path alone: "/a?b=1" is looked up as "/a", and "*" stays "*".
    if (target.starts_with('/') || target == "*") {
        const std::string_view path = target.substr(0, target.find('?'));
        Response response = direct_response_for(request.method_string(), path, config);
        co_return co_await write_response(client, parser, std::move(response));
    }
    co_return co_await forward_http(client, buffer, parser, std::move(config), client_address, std::move(sender));
}

asio::awaitable<Result<Next>> forward_http(tcp::socket& client, beast::flat_buffer& buffer, RequestParser& parser,
                                           RuntimeConfig config, tcp::endpoint client_address,
                                           EventSender sender) {
    // The record's id, start label and request headers are fixed before the target is parsed, so
    // even a rejected request gets a complete record.
    Exchange exchange = begin_exchange(parser, client_address, config, std::move(sender), &build_session_detail);
    auto& parts = exchange.parts;
    auto uri = parse_absolute_uri(parser.get().target());
    if (!uri) {
        // Nothing is read or contacted; the record says why.
        parts.scheme = "HTTP";
        parts.status = 400;
        parts.duration_ms = elapsed_ms(exchange.started);
        parts.error = uri.error();
        // One detail is sent both as the created and as the updated event, so a listener sees the
        // session open and finish at once, with status 400 and the parse error.
        const auto detail = build_session_detail(parts);
        ProxyEvent created = SessionCreated{detail};
        co_await exchange.sender.send(std::move(created));
        ProxyEvent updated = SessionUpdated{detail};
        co_await exchange.sender.send(std::move(updated));
        Response answer = bare_response(bhttp::status::bad_request, uri.error());
        co_return co_await write_response(client, parser, std::move(answer));
    }
    parts.scheme = uri->scheme;
    parts.host = uri->host;
    parts.path = uri->path;
    // Upstream receives the origin-form path and query, and Host is replaced by the URI's host,
    // including its port when the URI named one.
    exchange.target = uri->path;
    exchange.host_header = uri->host;
    const HostPort destination = upstream_host_port(uri->host);
    PlainUpstream upstream{.host = destination.host, .port = destination.port};
    co_return co_await forward_exchange(client, buffer, parser, std::move(exchange), std::move(upstream));
}

}  // namespace drovane::proxy::http
