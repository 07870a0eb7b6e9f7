// The proxy's frame: the listener, the accept loop, one task per client
// connection, and the handle that stops a run.

#include "proxy/proxy.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "cert/ca.hpp"
#include "cert/leaf.hpp"
#include "proxy/connection.hpp"
#include "proxy/http.hpp"
#include "proxy/mitm.hpp"

namespace drovane::proxy {

std::string bind_address(std::string_view address, std::uint16_t port) {
    const std::string suffix = ":" + std::to_string(port);
    const bool bracketed = address.starts_with('[') && address.ends_with(']');
    if (address.empty() || bracketed) return std::string(address) + suffix;
    const bool bare_ipv6 = address.find(':') != std::string_view::npos && address.find('.') == std::string_view::npos;
    if (bare_ipv6) return "[" + std::string(address) + "]" + suffix;
    return std::string(address) + suffix;
}

// Shared by the handle, the accept loop and the loop's completion handler; whoever holds the last
// pointer keeps the acceptor alive.
struct ProxyHandle::State {
    State(tcp::acceptor listener, std::uint16_t bound_port)
        : acceptor(std::move(listener)), port(bound_port), done(acceptor.get_executor(), 1) {}

    tcp::acceptor acceptor;  // on its own strand; touched only there
    const std::uint16_t port;
    // Set on the acceptor's strand just before the close, so the accept loop, on the same strand,
    // can tell a shutdown from a failed accept.
    bool stopping = false;
    // The accept loop's end: empty, or the text of the failure that ended it.
    asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)> done;
};

namespace {

// The work is posted to the acceptor's strand rather than done here, since the acceptor is only
// touched there; the lambda holds the state so it outlives a handle that is already gone. Closing
// makes the pending accept complete with an error.
void request_shutdown(const std::shared_ptr<ProxyHandle::State>& state) {
    asio::post(state->acceptor.get_executor(), [state] {
        state->stopping = true;
        boost::system::error_code ignored;
        state->acceptor.close(ignored);
    });
}

struct HostAndPort {
    std::string host;
    std::string port;
};

// Splits "host:port" or "[v6]:port". An unbracketed host with a colon is no
// host name and no usable literal, so it does not resolve.
Result<HostAndPort> split_address(std::string_view text) {
    // Example: "[::1]:8080" gives host "::1" and port "8080"; "::1:8080" splits at its last colon
    // into host "::1", which has a colon and is refused.
    const auto colon = text.rfind(':');
    std::string_view host = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    if (host.size() >= 2 && host.starts_with('[') && host.ends_with(']')) {
        host = host.substr(1, host.size() - 2);
    } else if (host.empty() || host.find(':') != std::string_view::npos) {
        return fail(boost::system::error_code(asio::error::host_not_found).message());
    }
    return HostAndPort{std::string(host), std::string(port)};
}

// Each resolved endpoint is tried in turn; the first that opens, binds and listens is returned,
// else the text of the last step that failed.
asio::awaitable<Result<tcp::acceptor>> bind_listener(asio::any_io_executor executor, std::string address_text) {
    auto address = split_address(address_text);
    if (!address) co_return fail(address.error());
    // asio runs the system resolver on a thread of its own.
    tcp::resolver resolver(executor);
    auto [resolve_error, results] = co_await resolver.async_resolve(address->host, address->port, use_tuple);
    if (resolve_error) co_return fail(resolve_error.message());
    if (results.empty()) co_return fail("could not resolve to any address");
    std::string last_error;
    for (const auto& entry : results) {
        tcp::acceptor acceptor(executor);
        boost::system::error_code error;
        acceptor.open(entry.endpoint().protocol(), error);
        // As other listeners do: a restart must not wait for old connections' TIME_WAIT.
        if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
        if (!error) acceptor.bind(entry.endpoint(), error);
        if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
        if (!error) co_return acceptor;
        last_error = error.message();
    }
    co_return fail(last_error);
}

// Each accepted socket gets a fresh strand from the connections executor, so one client's handlers
// run in order while clients run side by side. Sending an accept failure waits for room in the
// bounded event channel, so a full queue also pauses accepting.
asio::awaitable<void> accept_loop(std::shared_ptr<ProxyHandle::State> state, RuntimeConfig config,
                                  EventSender sender, asio::any_io_executor connections) {
    for (;;) {
        tcp::socket socket(asio::make_strand(connections));
        tcp::endpoint client_address;
        auto [error] = co_await state->acceptor.async_accept(socket, client_address, use_tuple);
        // Checked before the error: after the close every accept fails at once, so treating it as
        // an ordinary error would report and retry forever.
        if (state->stopping) co_return;
        if (error) {
            ProxyEvent failure = Error{error.message()};
            co_await sender.send(std::move(failure));
            continue;
        }
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        const auto executor = socket.get_executor();
        auto client = handle_client(std::move(socket), client_address, config, sender);
        // A client task's exception is dropped here, so one failing connection does not end the
        // loop.
        asio::co_spawn(executor, std::move(client), [](std::exception_ptr) {});
    }
}

// An exception whose text is empty becomes "unknown error", since an empty text on the done
// channel means the loop ended normally.
std::string failure_text(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return *error.what() != '\0' ? error.what() : "unknown error";
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

asio::awaitable<Result<ProxyHandle>> start_proxy(asio::any_io_executor executor, AppSettings settings,
                                                 EventSender sender) {
    RuntimeConfig config;
    config.listen_address = settings.listen_address;
    config.port = settings.port;
    // Widened to 64 bits before multiplying; for example 2048 KB gives 2097152 bytes.
    config.max_body_bytes = std::uint64_t{settings.max_body_size_kb} * 1024;
    config.ca_dir = cert::ca_dir();
    config.leaf_cache = std::make_shared<cert::LeafCertificateCache>();
    auto upstream_tls = std::make_shared<UpstreamTlsConfig>();
    // A client configuration that cannot be built does not stop the start; its error text travels
    // in the config for the connections that need it.
    if (auto built = mitm::build_tls_client_config()) {
        upstream_tls->context = std::move(*built);
    } else {
        upstream_tls->error = built.error();
    }
    config.upstream_tls = std::move(upstream_tls);

    const std::string address = bind_address(config.listen_address, config.port);
    const asio::any_io_executor listener_executor = asio::make_strand(executor);
    auto listener = co_await bind_listener(listener_executor, address);
    if (!listener) co_return fail("failed to bind proxy: " + listener.error());

    boost::system::error_code unknown;
    // With port 0 this is the port the system picked; if the query fails the default endpoint
    // yields 0.
    const auto bound_port = listener->local_endpoint(unknown).port();
    auto state = std::make_shared<ProxyHandle::State>(std::move(*listener), bound_port);
    auto loop = accept_loop(state, std::move(config), std::move(sender), executor);
    // Runs once when the loop ends, by return or exception; the channel holds one message, so
    // try_send succeeds whether or not stop() is already waiting.
    asio::co_spawn(state->acceptor.get_executor(), std::move(loop), [state](std::exception_ptr failure) {
        state->done.try_send(boost::system::error_code{}, failure ? failure_text(failure) : std::string());
    });
    co_return ProxyHandle(state);
}

ProxyHandle& ProxyHandle::operator=(ProxyHandle&& other) noexcept {
    if (this != &other) {
        // The run being replaced is asked to stop but not waited for.
        if (state_) request_shutdown(state_);
        state_ = std::move(other.state_);
    }
    return *this;
}

ProxyHandle::~ProxyHandle() {
    if (state_) request_shutdown(state_);
}

std::uint16_t ProxyHandle::local_port() const { return state_ ? state_->port : 0; }

asio::awaitable<Status> ProxyHandle::stop() {
    // Moving the state out empties the handle, so a second stop() returns success at once and the
    // destructor does nothing.
    auto state = std::move(state_);
    if (!state) co_return Status{};
    request_shutdown(state);
    // Resumes when the completion handler has posted the loop's outcome; the channel's own error
    // code is not looked at.
    auto [error, failure] = co_await state->done.async_receive(use_tuple);
    if (!failure.empty()) co_return fail("proxy task failed: " + failure);
    co_return Status{};
}

asio::awaitable<void> handle_client(tcp::socket socket, tcp::endpoint client_address, RuntimeConfig config,
                                    EventSender sender) {
    // The same buffer goes to serve_http and to every request handler on this connection.
    beast::flat_buffer buffer;
    auto handle = [&](RequestParser& parser) {
        return http::handle_request(socket, buffer, parser, config, client_address, sender);
    };
    Status served = co_await serve_http(socket, buffer, handle);
    if (!served) {
        ProxyEvent failure = Error{served.error()};
        co_await sender.send(std::move(failure));
        co_return;
    }
    // A FIN after the last response, so the client reads it whole.
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace drovane::proxy
