#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "capture/records.hpp"
#include "settings.hpp"
#include "util/result.hpp"

namespace boost::asio::ssl {
class context;
}

namespace drovane::cert {
class LeafCertificateCache;
}

namespace drovane::proxy {

namespace asio = boost::asio;

// What the engine reports to the capture event loop.
struct SessionCreated {
    capture::SessionDetail detail;
};
struct SessionUpdated {
    capture::SessionDetail detail;
};
struct Error {
    std::string message;
};
using ProxyEvent = std::variant<SessionCreated, SessionUpdated, Error>;

struct EventChannelState;

// Sending side of the bounded event channel; copies are cheap. When the last
// copy is gone the receiver sees the end of the stream once the queue is empty.
class EventSender {
public:
    // Waits for room in the queue; a send after the receiver is gone is dropped.
    asio::awaitable<void> send(ProxyEvent event) const;

private:
    friend std::pair<EventSender, class EventReceiver> make_event_channel(asio::any_io_executor, std::size_t);
    explicit EventSender(std::shared_ptr<struct SenderToken> token) : token_(std::move(token)) {}
    std::shared_ptr<struct SenderToken> token_;
};

class EventReceiver {
public:
    // The next event in send order; nullopt once every sender is gone and the queue is empty.
    asio::awaitable<std::optional<ProxyEvent>> receive();
    ~EventReceiver();
    EventReceiver(EventReceiver&&) noexcept = default;
    EventReceiver& operator=(EventReceiver&&) noexcept = default;

private:
    friend std::pair<EventSender, EventReceiver> make_event_channel(asio::any_io_executor, std::size_t);
    explicit EventReceiver(std::shared_ptr<EventChannelState> state) : state_(std::move(state)) {}
    std::shared_ptr<EventChannelState> state_;
};

std::pair<EventSender, EventReceiver> make_event_channel(asio::any_io_executor executor,
                                                         std::size_t capacity = 100);

// The TLS client configuration for upstream servers. Its content never
// changes, so one run builds it once; `error` says why it could not be built.
struct UpstreamTlsConfig {
    std::shared_ptr<asio::ssl::context> context;
    std::string error;
};

// The configuration of one proxy run; every connection and handler gets a copy.
struct RuntimeConfig {
    std::string listen_address;
    std::filesystem::path ca_dir;
    std::shared_ptr<cert::LeafCertificateCache> leaf_cache;
    std::uint64_t max_body_bytes = 0;
    std::uint16_t port = 0;
    std::shared_ptr<const UpstreamTlsConfig> upstream_tls;  // built by start_proxy
};

// A running proxy. Dropping it without stop() also ends the accept loop.
class ProxyHandle {
public:
    struct State;
    explicit ProxyHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ProxyHandle(ProxyHandle&&) noexcept = default;
    ProxyHandle& operator=(ProxyHandle&&) noexcept;
    ~ProxyHandle();

    // Ends the accept loop and waits for it. Error: "proxy task failed: ...".
    asio::awaitable<Status> stop();

    // The port the listener is bound to (what port 0 turned into).
    std::uint16_t local_port() const;

private:
    std::shared_ptr<State> state_;
};

}  // namespace drovane::proxy
