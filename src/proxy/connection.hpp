#pragma once

// Serving one client connection as HTTP/1.1, over plain TCP or inside a
// tunnel. Request bodies stay in the stream until a handler reads them, so a
// handler can relay them instead of holding them whole.

#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "util/result.hpp"

namespace drovane::proxy {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using RequestParser = bhttp::request_parser<bhttp::buffer_body>;
using ResponseParser = bhttp::response_parser<bhttp::buffer_body>;
using Response = bhttp::response<bhttp::string_body>;

// What the connection does once a request has been answered.
enum class Next { serve_more, close, handed_over };

// Browsers send large cookies and servers large policy headers: the parser's
// 8 KiB default would refuse ordinary traffic.
inline constexpr std::uint32_t header_limit = 256 * 1024;

// The size of one relayed piece of a body.
inline constexpr std::size_t relay_chunk = 64 * 1024;

// Bodies are relayed, never held whole, so the parsers need no size limit.
template <class Parser>
void prepare_parser(Parser& parser) {
    parser.header_limit(header_limit);
    parser.body_limit(boost::none);
}

// The current time as an HTTP date, for responses that carry none.
std::string http_date();

// "1.2.3.4:5" or "[::1]:5".
std::string endpoint_text(const tcp::endpoint& endpoint);

// Whether a request's body (if any) is still unread in the stream.
inline bool body_pending(const RequestParser& parser) { return !parser.is_done(); }

// Writes one answer of our own. The connection stays open only when the
// request allows it and nothing of the request is left unread.
template <class Stream>
asio::awaitable<Result<Next>> write_response(Stream& stream, const RequestParser& parser, Response response) {
    const bool keep_alive = parser.get().keep_alive() && !body_pending(parser);
    response.version(parser.get().version() == 10 ? 10 : 11);
    response.keep_alive(keep_alive);
    if (response.find(bhttp::field::date) == response.end()) response.set(bhttp::field::date, http_date());
    auto [error, written] = co_await bhttp::async_write(stream, response, use_tuple);
    if (error) co_return fail(error.message());
    co_return keep_alive ? Next::serve_more : Next::close;
}

// The connection layer's wording for a failed read or write.
inline std::string describe(const boost::system::error_code& error) { return error.message(); }

// A peer that closes between requests ends the connection normally; over TLS
// many clients skip close_notify, which shows as a truncated stream.
inline bool is_normal_close(const boost::system::error_code& error) {
    return error == bhttp::error::end_of_stream || error == asio::ssl::error::stream_truncated;
}

// Reads requests one after the other and hands each to `handle`, which
// answers it (or takes the stream over). Returns the connection's failure.
template <class Stream, class Handler>
asio::awaitable<Status> serve_http(Stream& stream, beast::flat_buffer& buffer, Handler handle) {
    for (;;) {
        RequestParser parser;
        prepare_parser(parser);
        auto [error, read] = co_await bhttp::async_read_header(stream, buffer, parser, use_tuple);
        if (error && is_normal_close(error) && buffer.size() == 0) co_return Status{};
        if (error) co_return fail(describe(error));
        Result<Next> next = co_await handle(parser);
        if (!next) co_return fail(next.error());
        if (*next != Next::serve_more) co_return Status{};
    }
}

}  // namespace drovane::proxy
