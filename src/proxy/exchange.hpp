#pragma once

// One forwarded exchange, relayed as it arrives: the request body is held
// while it is small (so the first record can carry it whole), the response
// head goes to the client as soon as it is read and the body follows piece
// by piece. Only the captured windows are kept, so memory stays bounded
// whatever the body sizes.

#include <algorithm>
#include <chrono>
#include <memory>
#include <span>
#include <string>

#include "body.hpp"
#include "proxy/connection.hpp"
#include "proxy/http.hpp"
#include "proxy/types.hpp"
#include "proxy/upstream.hpp"
#include "util/text.hpp"

namespace drovane::proxy {

// A request body up to this size (or max_body_bytes, if larger) is read whole
// before anything goes upstream; a longer one is streamed.
inline constexpr std::uint64_t min_held_request = 8 * 1024 * 1024;

using SessionBuilder = capture::SessionDetail (*)(const http::SessionParts&);

// An exchange as fixed once its request head has been read.
struct Exchange {
    http::SessionParts parts;  // the first record, still without its request body
    SessionBuilder build = nullptr;
    std::chrono::steady_clock::time_point started;
    std::uint64_t max_body_bytes = 0;
    std::string target;       // the origin-form target sent upstream
    std::string host_header;  // replaces Host when it is a valid header value
    EventSender sender;
};

// The start of an exchange: its id, time label, method, client and request headers.
inline Exchange begin_exchange(const RequestParser& parser, const tcp::endpoint& client_address,
                               const RuntimeConfig& config, EventSender sender, SessionBuilder build) {
    const auto& request = parser.get();
    http::SessionParts parts;
    parts.id = http::new_session_id();
    parts.method = std::string(request.method_string());
    parts.started_at = capture::current_time_label();
    parts.remote_address = endpoint_text(client_address);
    parts.request_headers = http::header_pairs(request);
    return Exchange{.parts = std::move(parts),
                    .build = build,
                    .started = std::chrono::steady_clock::now(),
                    .max_body_bytes = config.max_body_bytes,
                    .target = {},
                    .host_header = {},
                    .sender = std::move(sender)};
}

inline std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    const auto elapsed = std::chrono::steady_clock::now() - since;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// An answer of the proxy's own: status and a plain body, no content type.
inline Response bare_response(bhttp::status status, std::string body) {
    Response response(status, 11);
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

// The first `limit` bytes of a body, as capture_body needs them. Text ends
// at the first invalid UTF-8 sequence, so keeping stops there: a binary body
// costs almost no copying and no memory.
class CaptureWindow {
public:
    explicit CaptureWindow(std::uint64_t limit) : limit_(limit) {}

    void append(std::span<const char> piece) {
        if (closed_ || bytes_.size() >= limit_) return;
        const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(limit_ - bytes_.size(), piece.size()));
        bytes_.append(piece.data(), room);
        const std::size_t valid = checked_ + util::valid_utf8_prefix(std::string_view(bytes_).substr(checked_));
        // More than three bytes past the valid prefix: not an unfinished character but an invalid one.
        if (bytes_.size() - valid > 3) {
            bytes_.resize(valid);
            closed_ = true;
        } else {
            checked_ = valid;
        }
    }

    std::string_view bytes() const { return bytes_; }

private:
    std::uint64_t limit_;
    std::string bytes_;
    std::size_t checked_ = 0;
    bool closed_ = false;
};

inline bool expects_continue(const bhttp::request<bhttp::buffer_body>& request) {
    const auto expect = request.find(bhttp::field::expect);
    return request.version() >= 11 && expect != request.end() && util::iequals_ascii(expect->value(), "100-continue");
}

// Reads the next piece of a message body into `into`; returns its length
// (possibly 0 when only framing was read).
template <class Stream, class Parser>
asio::awaitable<Result<std::size_t>> read_body_piece(Stream& stream, beast::flat_buffer& buffer, Parser& parser,
                                                     std::span<char> into) {
    auto& body = parser.get().body();
    body.data = into.data();
    body.size = into.size();
    auto [error, read] = co_await bhttp::async_read_some(stream, buffer, parser, use_tuple);
    // A full piece buffer is how the parser says "come back for more".
    if (error == bhttp::error::need_buffer) error = {};
    if (error) co_return fail(describe(error));
    co_return into.size() - body.size;
}

// Writes what the serializer's message body currently points at.
template <class Stream, class Serializer>
asio::awaitable<Status> write_piece(Stream& stream, Serializer& serializer) {
    auto [error, written] = co_await bhttp::async_write(stream, serializer, use_tuple);
    // The serializer asks for the next piece once this one is out.
    if (error == bhttp::error::need_buffer) error = {};
    if (error) co_return fail(describe(error));
    co_return Status{};
}

template <bool IsRequest>
void point_body(bhttp::message<IsRequest, bhttp::buffer_body>& message, char* data, std::size_t size, bool more) {
    message.body().data = size == 0 ? nullptr : data;
    message.body().size = size;
    message.body().more = more;
}

// Reads the response head, passing over interim 1xx answers (101 excepted).
template <class Upstream>
asio::awaitable<Status> read_final_head(Upstream& upstream, beast::flat_buffer& buffer,
                                        std::unique_ptr<ResponseParser>& parser, bool head_request) {
    for (;;) {
        parser = std::make_unique<ResponseParser>();
        prepare_parser(*parser);
        if (head_request) parser->skip(true);
        auto [error, read] = co_await bhttp::async_read_header(upstream, buffer, *parser, use_tuple);
        if (error) co_return fail(describe(error));
        const unsigned status = parser->get().result_int();
        if (status < 100 || status >= 200 || status == 101) co_return Status{};
    }
}

// Forwards one request whose head has been read from `client`. `opener`
// connects upstream; its failure text becomes the 502 answer.
template <class ClientStream, class Opener>
asio::awaitable<Result<Next>> forward_exchange(ClientStream& client, beast::flat_buffer& client_buffer,
                                               RequestParser& parser, Exchange exchange, Opener opener) {
    auto& request = parser.get();
    auto& parts = exchange.parts;
    const bool client_keep_alive = request.keep_alive();
    const std::uint64_t limit = exchange.max_body_bytes;
    const auto request_type = http::content_type_of(parts.request_headers);
    auto relay = std::make_unique<char[]>(relay_chunk);
    const std::span<char> piece_buffer(relay.get(), relay_chunk);

    if (expects_continue(request) && body_pending(parser)) {
        bhttp::response<bhttp::empty_body> go_on(bhttp::status::continue_, 11);
        auto [error, written] = co_await bhttp::async_write(client, go_on, use_tuple);
        if (error) co_return fail(describe(error));
    }

    // Reads take as much as the buffer's free capacity: without room they
    // would go a few KiB at a time.
    if (body_pending(parser)) client_buffer.reserve(relay_chunk);

    // The request body, whole while it stays within the threshold.
    const std::uint64_t threshold = std::max(min_held_request, limit);
    std::string held;
    while (body_pending(parser) && held.size() <= threshold) {
        auto read = co_await read_body_piece(client, client_buffer, parser, piece_buffer);
        if (!read) co_return fail(read.error());
        held.append(relay.get(), *read);
    }
    const bool request_streams = body_pending(parser);
    parts.request_body = body::capture_body(request_type, held, held.size(), limit);
    ProxyEvent created = SessionCreated{exchange.build(parts)};
    co_await exchange.sender.send(std::move(created));

    const asio::any_io_executor executor = client.get_executor();
    auto upstream = co_await opener.open(executor);
    if (!upstream) {
        parts.status = 502;
        parts.duration_ms = elapsed_ms(exchange.started);
        parts.error = upstream.error();
        ProxyEvent failed = SessionUpdated{exchange.build(parts)};
        co_await exchange.sender.send(std::move(failed));
        Response answer = bare_response(bhttp::status::bad_gateway, upstream.error());
        co_return co_await write_response(client, parser, std::move(answer));
    }

    const bool head_request = request.method() == bhttp::verb::head;
    request.target(exchange.target);
    request.version(11);
    if (http::is_valid_header_value(exchange.host_header)) request.set(bhttp::field::host, exchange.host_header);
    {
        bhttp::request_serializer<bhttp::buffer_body> request_writer(request);
        point_body(request, held.data(), held.size(), request_streams);
        auto sent = co_await write_piece(*upstream, request_writer);
        if (!sent) co_return fail(sent.error());
        if (request_streams) {
            std::string window = held.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(limit, held.size())));
            std::uint64_t total = held.size();
            std::string().swap(held);
            while (body_pending(parser)) {
                auto read = co_await read_body_piece(client, client_buffer, parser, piece_buffer);
                if (!read) co_return fail(read.error());
                total += *read;
                const bool more = body_pending(parser);
                if (*read == 0 && more) continue;
                point_body(request, relay.get(), *read, more);
                auto relayed = co_await write_piece(*upstream, request_writer);
                if (!relayed) co_return fail(relayed.error());
            }
            parts.request_body = body::capture_body(request_type, window, total, limit);
        }
    }
    std::string().swap(held);

    beast::flat_buffer upstream_buffer;
    upstream_buffer.reserve(relay_chunk);
    std::unique_ptr<ResponseParser> response_parser;
    auto head = co_await read_final_head(*upstream, upstream_buffer, response_parser, head_request);
    if (!head) co_return fail(head.error());
    auto& response = response_parser->get();
    parts.status = static_cast<std::uint16_t>(response.result_int());
    parts.response_headers = http::header_pairs(response);
    const auto response_type = http::content_type_of(parts.response_headers);
    if (response.find(bhttp::field::date) == response.end()) response.set(bhttp::field::date, http_date());

    bhttp::response_serializer<bhttp::buffer_body> response_writer(response);
    CaptureWindow window(limit);
    std::uint64_t total = 0;
    if (response_parser->is_done()) {
        parts.duration_ms = elapsed_ms(exchange.started);
        parts.response_body = body::empty_body();
        ProxyEvent answered = SessionUpdated{exchange.build(parts)};
        co_await exchange.sender.send(std::move(answered));
        auto [error, written] = co_await bhttp::async_write_header(client, response_writer, use_tuple);
        if (error) co_return fail(describe(error));
    } else {
        // Nothing of the body has arrived yet: the client gets the head now.
        if (upstream_buffer.size() == 0) {
            auto [error, written] = co_await bhttp::async_write_header(client, response_writer, use_tuple);
            if (error) co_return fail(describe(error));
        }
        for (;;) {
            auto read = co_await read_body_piece(*upstream, upstream_buffer, *response_parser, piece_buffer);
            if (!read) co_return fail(read.error());
            total += *read;
            window.append(piece_buffer.first(*read));
            const bool done = response_parser->is_done();
            if (done) {
                // Queued before the client sees the end of the body.
                parts.duration_ms = elapsed_ms(exchange.started);
                parts.response_body = body::capture_body(response_type, window.bytes(), total, limit);
                ProxyEvent answered = SessionUpdated{exchange.build(parts)};
                co_await exchange.sender.send(std::move(answered));
            }
            if (*read == 0 && !done) continue;
            point_body(response, relay.get(), *read, !done);
            auto relayed = co_await write_piece(client, response_writer);
            if (!relayed) co_return fail(relayed.error());
            if (done) break;
        }
    }
    close_upstream(*upstream);

    // 101: the upstream switched protocols, which this proxy does not follow.
    const bool keep_alive = client_keep_alive && !response.need_eof() && parts.status != 101;
    co_return keep_alive ? Next::serve_more : Next::close;
}

}  // namespace drovane::proxy
