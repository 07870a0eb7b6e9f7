/*
 * Runs the UI's HTTP/1.1 server on Boost.Beast coroutines. start_ui_server binds the acceptor and
 * builds the shared Site. accept_loop spawns one serve_connection per socket, which reads requests
 * in a keep-alive loop and applies refusal's Host, Origin and token checks. Most requests then
 * pass through respond to the API or to static files. The event stream, the update install stream
 * and relaunch instead take the connection over and end it. Every coroutine runs on the executor
 * given to start_ui_server, and Site is shared by pointer so it lives as long as any connection.
 */
#include "shell/web/server.hpp"

#include <chrono>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include "shell/web/api.hpp"
#include "shell/web/site.hpp"
#include "shell/web/static_files.hpp"
#include "shell/web/updates.hpp"

namespace drovane::shell::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace urls = boost::urls;
using asio::ip::tcp;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

namespace {

// This is the time allowed to receive each whole request, including the idle wait between
// keep-alive requests.
constexpr auto request_timeout = 60s;
// A comment line now and then, so a stream to a vanished browser ends.
constexpr auto keepalive_interval = 15s;
// A larger request body makes the read fail, which gets a 400 and closes the connection.
constexpr std::size_t body_limit = 16 * 1024 * 1024;

struct Target {
    std::string path;                   // decoded
    std::vector<std::string> segments;  // decoded
    std::optional<std::string> token;   // ?token=
};

std::optional<Target> parse_target(std::string_view target) {
    // Only origin-form targets, a path with an optional query, parse. Absolute URLs and "*" become
    // bad targets.
    auto url = urls::parse_origin_form(target);
    if (!url) return std::nullopt;
    Target parsed;
    parsed.path = url->path();
    // Segments come percent-decoded, so /api/invoke/a%2Fb gives the single segment "a/b".
    for (auto segment : url->segments()) parsed.segments.push_back(segment);
    auto params = url->params();
    auto token = params.find("token");
    // Only the first token parameter is used.
    if (token != params.end()) parsed.token = (*token).value;
    return parsed;
}

// Trades a ?token= link for a cookie and sends the browser to /, so later requests carry the token
// in the cookie and the address shown is just /.
Response redirect_home(const Request& request, const Access& access) {
    Response response = make_response(request, http::status::see_other, "text/plain; charset=utf-8", "");
    response.set(http::field::location, "/");
    // HttpOnly hides the cookie from page scripts, and SameSite=Strict keeps it off requests
    // started by other sites.
    response.set(http::field::set_cookie,
                 access.cookie_name() + "=" + access.token() + "; Path=/; HttpOnly; SameSite=Strict");
    // no-store keeps this response, which carries the token, out of caches.
    response.set(http::field::cache_control, "no-store");
    return response;
}

// Checks that apply to every request; a refusal comes back as the response.
std::optional<Response> refusal(const Request& request, const Target& target, const Access& access) {
    // Host is checked first and for every path, static files included, so a foreign name in Host
    // fails here.
    if (!access.host_allowed(request[http::field::host])) {
        return error_response(request, http::status::forbidden, "forbidden host");
    }
    // Only POST needs a matching Origin; GET requests to /api/ are left to the token check.
    if (request.method() == http::verb::post && !access.origin_allowed(request[http::field::origin])) {
        return error_response(request, http::status::forbidden, "forbidden origin");
    }
    // Every /api/ path needs the token in a header or cookie; static files do not.
    const bool api = !target.segments.empty() && target.segments[0] == "api";
    if (api && !access.authorized(request[http::field::authorization], request[http::field::cookie])) {
        return error_response(request, http::status::unauthorized, "missing or invalid token");
    }
    // A ?token= on any path must be correct, and a wrong one is refused rather than set as the
    // cookie.
    if (target.token && !access.token_matches(*target.token)) {
        return error_response(request, http::status::unauthorized, "invalid token");
    }
    return std::nullopt;
}

asio::awaitable<Response> respond(Request request, Target target, std::shared_ptr<Site> site) {
    if (auto refused = refusal(request, target, site->access)) co_return std::move(*refused);
    // A valid ?token= always gets the cookie redirect, whatever path carried it.
    if (target.token) co_return redirect_home(request, site->access);
    if (!target.segments.empty() && target.segments[0] == "api") {
        std::vector<std::string> rest(target.segments.begin() + 1, target.segments.end());
        co_return co_await handle_api(std::move(request), std::move(rest), site);
    }
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        co_return error_response(request, http::status::method_not_allowed, "use GET");
    }
    co_return serve_static(request, target.path);
}

// Takes the connection over for the event stream until the browser leaves,
// falls behind (its queue is closed) or the server stops.
asio::awaitable<void> stream_events(beast::tcp_stream& stream, Request request, std::shared_ptr<Site> site) {
    // The queue is subscribed before the header is written, so no event emitted from this point on
    // is missed.
    auto queue = site->hub->subscribe(stream.get_executor());
    http::response<http::empty_body> header{http::status::ok, request.version()};
    header.set(http::field::content_type, "text/event-stream");
    header.set(http::field::cache_control, "no-store");
    // The stream ends only with the connection, so the response has no length and keep-alive is
    // off.
    header.keep_alive(false);
    // Each write gets its own deadline. No deadline is set while waiting for the next event.
    stream.expires_after(write_timeout);
    auto [header_error, header_size] = co_await http::async_write(stream, header, asio::as_tuple(asio::use_awaitable));
    if (header_error) co_return;

    asio::steady_timer timer(stream.get_executor());
    for (;;) {
        timer.expires_after(keepalive_interval);
        // Waits for whichever comes first, an event or the keep-alive timer; the other operation
        // is cancelled.
        auto next = co_await (queue->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                              timer.async_wait(asio::as_tuple(asio::use_awaitable)));
        // A line starting with ':' is a comment the browser ignores, but writing it shows whether
        // the peer is still there.
        std::string frame = ": keep-alive\n\n";
        if (next.index() == 0) {
            auto [receive_error, received] = std::get<0>(std::move(next));
            // A receive error means the queue was closed, by the hub on overflow or otherwise.
            if (receive_error) break;
            frame = std::move(received);
        }
        stream.expires_after(write_timeout);
        auto [write_error, written] = co_await asio::async_write(stream, asio::buffer(frame),
                                                                 asio::as_tuple(asio::use_awaitable));
        if (write_error) break;
    }
    // Closing makes emit skip this queue until its weak pointer expires.
    queue->close();
}

// Matches exactly /api/FIRST/SECOND, with three segments.
bool is_api(const Target& target, std::string_view first, std::string_view second) {
    return target.segments.size() == 3 && target.segments[0] == "api" && target.segments[1] == first &&
           target.segments[2] == second;
}

bool is_event_stream(const Request& request, const Target& target) {
    return request.method() == http::verb::get && target.segments.size() == 2 && target.segments[0] == "api" &&
           target.segments[1] == "events";
}

bool is_update_stream(const Request& request, const Target& target) {
    return request.method() == http::verb::post && is_api(target, "update", "install");
}

bool is_relaunch(const Request& request, const Target& target) {
    return request.method() == http::verb::post &&
           (is_api(target, "update", "relaunch") || is_api(target, "invoke", relaunch_facility));
}

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<Site> site) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
        // A fresh parser is made for each request, since a Beast parser handles one message.
        http::request_parser<http::string_body> parser;
        parser.body_limit(body_limit);
        stream.expires_after(request_timeout);
        auto [read_error, read_size] = co_await http::async_read(stream, buffer, parser,
                                                                 asio::as_tuple(asio::use_awaitable));
        // end_of_stream: the browser closed an idle keep-alive connection.
        if (read_error == http::error::end_of_stream) break;
        if (read_error) {
            // Timeouts and cancellations close the connection silently. Other read errors get a
            // 400 with keep-alive turned off.
            if (read_error == beast::error::timeout || read_error == asio::error::operation_aborted) break;
            // The response is built from an empty request because the received one is incomplete.
            Request bad;
            auto response = error_response(bad, http::status::bad_request, "bad request: " + read_error.message());
            response.keep_alive(false);
            stream.expires_after(write_timeout);
            co_await beast::async_write(stream, http::message_generator(std::move(response)),
                                        asio::as_tuple(asio::use_awaitable));
            break;
        }
        Request request = parser.release();
        auto target = parse_target(request.target());
        if (!target) {
            auto response = error_response(request, http::status::bad_request, "bad request target");
            stream.expires_after(write_timeout);
            co_await beast::async_write(stream, http::message_generator(std::move(response)),
                                        asio::as_tuple(asio::use_awaitable));
            // The connection closes after a bad target even though this response does not turn
            // keep-alive off.
            break;
        }
        // These answer on the connection themselves, and it ends with them.
        if (!refusal(request, *target, site->access)) {
            if (is_event_stream(request, *target)) {
                co_await stream_events(stream, std::move(request), site);
                break;
            }
            if (is_update_stream(request, *target)) {
                co_await stream_update_install(stream, std::move(request), site);
                break;
            }
            if (is_relaunch(request, *target)) {
                co_await answer_relaunch(stream, std::move(request), site);
                break;
            }
        }
        // respond runs refusal again, so the checks hold for every route it serves.
        Response response = co_await respond(std::move(request), std::move(*target), site);
        // keep_alive is read before the response is moved into the write.
        const bool keep_alive = response.keep_alive();
        stream.expires_after(write_timeout);
        auto [write_error, written] = co_await beast::async_write(
            stream, http::message_generator(std::move(response)), asio::as_tuple(asio::use_awaitable));
        if (write_error || !keep_alive) break;
    }
    beast::error_code ignored;
    // Shuts the sending side so the peer sees the end of the data; the socket itself closes when
    // stream goes out of scope.
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<Site> site) {
    for (;;) {
        auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        // A cancelled or closed acceptor ends the loop.
        if (error == asio::error::operation_aborted) co_return;
        // Anything else (out of descriptors, a peer that reset early) affects one connection only.
        if (error) continue;
        // Each connection runs detached and holds its own Site pointer, so it is unaffected when
        // accept_loop ends.
        asio::co_spawn(acceptor.get_executor(), serve_connection(std::move(socket), site), asio::detached);
    }
}

}  // namespace

Result<tcp::endpoint> start_ui_server(asio::any_io_executor executor, tcp::endpoint endpoint,
                                      commands::Context context, EventHub& hub, std::string token,
                                      Updates& updates, std::function<void()> request_exit) {
    tcp::acceptor acceptor(executor);
    boost::system::error_code error;
    acceptor.open(endpoint.protocol(), error);
    // reuse_address lets a relaunched process bind the same port while earlier connections linger
    // in TIME_WAIT.
    if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return fail("failed to bind UI server: " + error.message());
    // The bound endpoint gives the real port when port 0 was requested, and that is what Access
    // and the printed URL use.
    tcp::endpoint bound = acceptor.local_endpoint(error);
    if (error) return fail("failed to bind UI server: " + error.message());

    // Command events go to the hub, which feeds the /api/events streams.
    context.sink = &hub;
    // Access is built from the bound address and port, so Host and Origin checks match the address
    // the browser actually uses.
    auto site = std::make_shared<Site>(Site{std::move(context), &hub,
                                            Access(std::move(token), bound.address().to_string(), bound.port()),
                                            &updates, std::move(request_exit)});
    // The acceptor moves into the loop coroutine, so start_ui_server returns at once and serving
    // begins when the executor runs.
    asio::co_spawn(executor, accept_loop(std::move(acceptor), std::move(site)), asio::detached);
    return bound;
}

}  // namespace drovane::shell::web
