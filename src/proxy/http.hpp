#pragma once

// Plain HTTP forwarding: deciding what a request is, and the pure pieces of
// an exchange's record (target parsing, header pairs, the session record).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/fields.hpp>

#include "body.hpp"
#include "capture/records.hpp"
#include "proxy/connection.hpp"
#include "proxy/types.hpp"
#include "util/result.hpp"

namespace drovane::proxy::http {

// What build_session_detail turns into a SessionDetail.
struct SessionParts {
    std::optional<std::uint64_t> duration_ms;
    std::string id;
    std::string method;
    std::string scheme;
    std::string host;
    std::string path;
    std::string started_at;
    std::string remote_address;
    std::vector<capture::HeaderPair> request_headers;
    std::vector<capture::HeaderPair> response_headers;
    std::optional<std::string> error;
    body::CapturedBody request_body;
    body::CapturedBody response_body;
    std::optional<std::uint16_t> status;
};

capture::SessionDetail build_session_detail(const SessionParts& parts);

// Header pairs with lower-case names, grouped by name in the order of first
// occurrence; a value with bytes outside tab and 0x20-0x7E is kept empty.
std::vector<capture::HeaderPair> header_pairs(const boost::beast::http::fields& fields);

// The value of the first pair named content-type (ASCII case ignored).
std::optional<std::string_view> content_type_of(const std::vector<capture::HeaderPair>& pairs);

// Whether a text may stand as a header value: no control byte but tab, no DEL.
bool is_valid_header_value(std::string_view value);

struct AbsoluteUri {
    std::string scheme;  // upper case
    std::string host;    // with ":port" when the URI names one
    std::string path;    // path and query, "/" when empty

    bool operator==(const AbsoluteUri&) const = default;
};

Result<AbsoluteUri> parse_absolute_uri(std::string_view uri);

struct HostPort {
    std::string host;
    std::uint16_t port = 80;

    bool operator==(const HostPort&) const = default;
};

// Where a plain request goes: the host text split at its port colon (a
// bracketed IPv6 literal at its closing bracket); port 80 when none parses.
HostPort upstream_host_port(std::string_view host);

// A decimal port with an optional leading "+", at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text);

// A fresh version-4 UUID, lower-case and hyphenated.
std::string new_session_id();

// Decides what one request on a plain client connection is and answers it:
// CONNECT is intercepted, origin-form targets get the proxy's own routes,
// everything else is forwarded.
asio::awaitable<Result<Next>> handle_request(tcp::socket& client, beast::flat_buffer& buffer,
                                             RequestParser& parser, RuntimeConfig config,
                                             tcp::endpoint client_address, EventSender sender);

// Forwards one request in absolute form over a new plain TCP connection.
asio::awaitable<Result<Next>> forward_http(tcp::socket& client, beast::flat_buffer& buffer, RequestParser& parser,
                                           RuntimeConfig config, tcp::endpoint client_address,
                                           EventSender sender);

}  // namespace drovane::proxy::http
