/*
 * Downloads one HTTPS resource with Boost.Beast inside an Asio coroutine. https_get parses the
 * address and loops over exchange. Each exchange resolves, connects, completes a verified TLS
 * handshake and reads a single response. A redirect answer is resolved against the current address
 * and fed into the next round. The Limits value is built once in https_get and passed to every
 * exchange, so the deadline and the body cap span the whole redirect chain. Progress callbacks
 * come only from an exchange that answers 200.
 */
#include "shell/updater/fetch.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url.hpp>

#include "cert/roots.hpp"
#include "util/text.hpp"

namespace drovane::updater {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// https_get allows one initial request plus this many redirected ones, so at most six exchanges.
constexpr int max_redirects = 5;
constexpr std::string_view user_agent = "drovane-capture/" DROVANE_VERSION;

struct Endpoint {
    std::string host;  // without IPv6 brackets
    std::string port;
    std::string target;
};

Result<Endpoint> https_endpoint(const boost::urls::url_view& url) {
    if (!util::iequals_ascii(url.scheme(), "https")) {
        return fail("update address must use HTTPS: " + std::string(url.buffer()));
    }
    Endpoint endpoint;
    endpoint.host = url.host_address();
    if (endpoint.host.empty()) return fail("update address has no host: " + std::string(url.buffer()));
    endpoint.port = url.has_port() ? std::string(url.port()) : "443";
    endpoint.target = url.encoded_target().empty() ? "/" : std::string(url.encoded_target());
    return endpoint;
}

// True for IPv4 or IPv6 address text that Asio can parse; exchange uses this to decide whether to
// set a server name.
bool is_ip_literal(const std::string& host) {
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// Makes a fresh client context for each exchange, with TLS 1.0 and 1.1 disabled and peer
// verification on; trust anchors come from cert::add_upstream_trust. Asio setup errors, which are
// thrown, become a failed Result.
Result<std::shared_ptr<ssl::context>> client_context() {
    try {
        auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
        context->set_options(ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        context->set_verify_mode(ssl::verify_peer);
        if (auto trusted = cert::add_upstream_trust(*context); !trusted) {
            return fail("tls config error: " + trusted.error());
        }
        return context;
    } catch (const boost::system::system_error& error) {
        return fail("tls config error: " + error.code().message());
    }
}

// One request/response exchange. A redirect comes back as the address it
// names; anything but 200 or a redirect is an error.
struct Answer {
    std::optional<std::string> body;
    std::optional<std::string> location;
};

// body_bytes caps the parsed body. deadline is absolute and shared across redirects. time_limit is
// kept only to word the timeout message.
struct Limits {
    std::uint64_t body_bytes = 0;
    std::chrono::steady_clock::time_point deadline;
    std::chrono::milliseconds time_limit{0};
};

// When the stream's own expiry fired, the text names the overall time limit instead of the raw
// error message.
std::string failure_text(const boost::system::error_code& ec, const Limits& limits, const std::string& what) {
    if (ec == beast::error::timeout) {
        return "update server did not finish within " + std::to_string(limits.time_limit.count()) + " ms: " + what;
    }
    return what + ": " + ec.message();
}

asio::awaitable<Result<Answer>> exchange(Endpoint endpoint, std::string url, Limits limits,
                                         ProgressHandler on_progress) {
    auto context = client_context();
    if (!context) co_return fail(context.error());
    const auto executor = co_await asio::this_coro::executor;
    boost::system::error_code ec;

    tcp::resolver resolver(executor);
    const auto addresses =
        co_await resolver.async_resolve(endpoint.host, endpoint.port, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail("cannot resolve update server " + endpoint.host + ": " + ec.message());

    TlsStream stream(executor, **context);
    // SNI carries names only, never addresses.
    if (!is_ip_literal(endpoint.host) && !SSL_set_tlsext_host_name(stream.native_handle(), endpoint.host.c_str())) {
        co_return fail("tls config error: cannot set server name " + endpoint.host);
    }
    // The certificate must match endpoint.host, whether it is a name or an address literal.
    stream.set_verify_callback(ssl::host_name_verification(endpoint.host));

    // One deadline for every step from here on (the stream's timer covers them all).
    beast::get_lowest_layer(stream).expires_at(limits.deadline);
    co_await beast::get_lowest_layer(stream).async_connect(addresses, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(failure_text(ec, limits, "cannot connect to update server " + endpoint.host));
    co_await stream.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(failure_text(ec, limits, "TLS handshake with update server " + endpoint.host + " failed"));

    // An HTTP/1.1 GET (version 11) with no body.
    http::request<http::empty_body> request{http::verb::get, endpoint.target, 11};
    const bool default_port = endpoint.port == "443";
    const bool ipv6 = endpoint.host.find(':') != std::string::npos;
    // IPv6 hosts get their brackets back, and the port is added only when it is not 443: host ::1
    // on port 8443 gives [::1]:8443.
    const std::string host_header = (ipv6 ? "[" + endpoint.host + "]" : endpoint.host) +
                                    (default_port ? "" : ":" + endpoint.port);
    request.set(http::field::host, host_header);
    request.set(http::field::user_agent, user_agent);
    // Each exchange opens its own connection, so the server is asked to close after this response.
    request.set(http::field::connection, "close");
    co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(failure_text(ec, limits, "cannot send request to update server " + endpoint.host));

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // The limit is set before any read, so an oversized body shows up below as
    // http::error::body_limit.
    parser.body_limit(limits.body_bytes);
    co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(failure_text(ec, limits, "invalid answer from update server " + endpoint.host));

    const unsigned status = parser.get().result_int();
    // Only these five codes count as redirects, and a redirect's body is never read.
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
        const auto location = parser.get()[http::field::location];
        if (location.empty()) co_return fail("update server redirected without a location: " + url);
        co_return Answer{std::nullopt, std::string(location)};
    }
    if (status != 200) co_return fail("update server answered " + std::to_string(status) + " for " + url);

    std::optional<std::uint64_t> content_length;
    if (parser.content_length()) content_length = *parser.content_length();
    // The length is empty when the answer declares none, and then Started carries no length.
    if (on_progress) on_progress(DownloadEvent{DownloadEvent::Kind::started, content_length, 0});
    std::uint64_t received = 0;
    // Progress events report growth since the previous read: if the body grows 0, 4096, 6000, the
    // chunks sent are 4096 and 1904. A read that adds no body bytes sends nothing.
    while (!parser.is_done()) {
        co_await http::async_read_some(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == http::error::body_limit) co_return fail("update download is larger than allowed: " + url);
        if (ec) co_return fail(failure_text(ec, limits, "download from update server " + endpoint.host + " failed"));
        const auto size = parser.get().body().size();
        if (size > received && on_progress) on_progress(DownloadEvent{DownloadEvent::Kind::progress, std::nullopt, size - received});
        received = size;
    }
    if (on_progress) on_progress(DownloadEvent{DownloadEvent::Kind::finished, std::nullopt, 0});

    // The body is complete; the server's half of the TLS close is not needed.
    beast::get_lowest_layer(stream).close();
    co_return Answer{parser.release().body(), std::nullopt};
}

}  // namespace

asio::awaitable<Result<std::string>> https_get(std::string url, std::uint64_t body_limit,
                                               std::chrono::milliseconds time_limit, ProgressHandler on_progress) {
    // The deadline is fixed here once; every exchange and redirect is measured against it.
    const Limits limits{body_limit, std::chrono::steady_clock::now() + time_limit, time_limit};
    boost::urls::url current;
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) co_return fail("invalid update address " + url + ": " + parsed.error().message());
    current = *parsed;

    // redirect runs from 0 to max_redirects inclusive. Leaving the loop means the last answer was
    // still a redirect.
    for (int redirect = 0; redirect <= max_redirects; ++redirect) {
        auto endpoint = https_endpoint(current);
        if (!endpoint) co_return fail(endpoint.error());
        auto answer = co_await exchange(std::move(*endpoint), std::string(current.buffer()), limits, on_progress);
        if (!answer) co_return fail(answer.error());
        if (answer->body) co_return std::move(*answer->body);

        // A relative Location resolves against the current address. The next round checks again
        // that the result is https.
        auto reference = boost::urls::parse_uri_reference(*answer->location);
        if (!reference) co_return fail("update server redirected to an invalid address: " + *answer->location);
        boost::urls::url next;
        if (auto resolved = boost::urls::resolve(current, *reference, next); !resolved) {
            co_return fail("update server redirected to an invalid address: " + *answer->location);
        }
        current = std::move(next);
    }
    co_return fail("too many redirects fetching " + url);
}

}  // namespace drovane::updater
