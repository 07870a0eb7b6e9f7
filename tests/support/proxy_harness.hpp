#pragma once

// What the proxy's integration tests share: a running proxy with an event
// log, small loopback origins (plain and TLS) run on threads, raw clients and
// a way to run curl and openssl.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include "proxy/proxy.hpp"
#include "proxy/types.hpp"
#include "util/runtime.hpp"

namespace drovane::proxy::testing_support {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Runs an awaitable on the runtime and waits for its result (co_spawn's
// future wants a default-constructible value, which Result<T> is not).
template <class T>
T run_on(util::Runtime& runtime, asio::awaitable<T> task) {
    auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
        co_return co_await std::move(inner);
    };
    return std::move(*asio::co_spawn(runtime.executor(), wrapped(std::move(task)), asio::use_future).get());
}

// Every event the proxy sent, in order.
class EventLog {
public:
    void add(ProxyEvent event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }

    // Waits until at least `count` events arrived; returns a copy of all.
    std::vector<ProxyEvent> wait_for(std::size_t count, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
        return events_;
    }

    std::vector<ProxyEvent> all() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ProxyEvent> events_;
};

inline const capture::SessionDetail& detail_of(const ProxyEvent& event) {
    if (const auto* created = std::get_if<SessionCreated>(&event)) return created->detail;
    return std::get<SessionUpdated>(event).detail;
}

inline asio::awaitable<void> drain_events(EventReceiver receiver, std::shared_ptr<EventLog> log) {
    while (auto event = co_await receiver.receive()) log->add(std::move(*event));
}

// A temporary directory made the process's TMPDIR, so the CA lands there.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/drovane-proxy-test-XXXXXX";
        path_ = mkdtemp(pattern);
        setenv("TMPDIR", path_.c_str(), 1);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The proxy on 127.0.0.1 and a free port, with its events collected.
class RunningProxy {
public:
    explicit RunningProxy(util::Runtime& runtime, std::uint32_t max_body_size_kb = 512) : runtime_(runtime) {
        auto [sender, receiver] = make_event_channel(runtime.executor());
        asio::co_spawn(runtime.executor(), drain_events(std::move(receiver), log), asio::detached);
        AppSettings settings;
        settings.listen_address = "127.0.0.1";
        settings.port = 0;
        settings.max_body_size_kb = max_body_size_kb;
        auto started = run_on(runtime, start_proxy(runtime.executor(), settings, std::move(sender)));
        if (!started) throw std::runtime_error(started.error());
        handle_.emplace(std::move(*started));
        port = handle_->local_port();
    }
    ~RunningProxy() { stop(); }

    Status stop() {
        if (!handle_) return {};
        auto stopped = run_on(runtime_, handle_->stop());
        handle_.reset();
        return stopped;
    }

    std::uint16_t port = 0;
    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();

private:
    util::Runtime& runtime_;
    std::optional<ProxyHandle> handle_;
};

// Reads one HTTP/1.1 message head and its Content-Length body from a blocking stream.
template <class Stream>
std::string read_message(Stream& stream, std::string& pending) {
    boost::system::error_code error;
    std::size_t head_end;
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
        std::array<char, 4096> chunk;
        const auto got = stream.read_some(asio::buffer(chunk), error);
        if (error) return std::exchange(pending, {});
        pending.append(chunk.data(), got);
    }
    std::size_t length = 0;
    std::string lower = pending.substr(0, head_end);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (const auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
        length = std::stoul(lower.substr(at + 17));
    const std::size_t total = head_end + 4 + length;
    while (pending.size() < total) {
        std::array<char, 65536> chunk;
        const auto got = stream.read_some(asio::buffer(chunk), error);
        if (error) break;
        pending.append(chunk.data(), got);
    }
    std::string message = pending.substr(0, std::min(total, pending.size()));
    pending.erase(0, message.size());
    return message;
}

// Reads until the peer closes.
template <class Stream>
std::string read_to_end(Stream& stream) {
    std::string all;
    boost::system::error_code error;
    std::array<char, 65536> chunk;
    while (!error) {
        const auto got = stream.read_some(asio::buffer(chunk), error);
        all.append(chunk.data(), got);
    }
    return all;
}

// A loopback origin: each connection runs `serve` on a thread of its own.
class Origin {
public:
    using Serve = std::function<void(tcp::socket&)>;

    explicit Origin(Serve serve) : serve_(std::move(serve)), acceptor_(context_, {asio::ip::make_address("127.0.0.1"), 0}) {
        port = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { accept(); });
    }
    ~Origin() {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        // Wake the blocking accept.
        tcp::socket poke(context_);
        poke.connect({asio::ip::make_address("127.0.0.1"), port}, ignored);
        thread_.join();
        for (auto& worker : workers_) worker.join();
    }

    // Answers every request with `response` and records each request.
    static Serve answering(std::string response, std::shared_ptr<std::vector<std::string>> requests) {
        return [response, requests](tcp::socket& socket) {
            std::string pending;
            const std::string request = read_message(socket, pending);
            requests->push_back(request);
            asio::write(socket, asio::buffer(response));
        };
    }

    std::uint16_t port = 0;

private:
    void accept() {
        for (;;) {
            tcp::socket socket(context_);
            boost::system::error_code error;
            acceptor_.accept(socket, error);
            if (error || !acceptor_.is_open()) return;
            workers_.emplace_back([this, socket = std::move(socket)]() mutable {
                serve_(socket);
                boost::system::error_code ignored;
                socket.shutdown(tcp::socket::shutdown_send, ignored);
                read_to_end(socket);
            });
        }
    }

    Serve serve_;
    asio::io_context context_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::vector<std::thread> workers_;
};

inline tcp::socket connect_to(asio::io_context& context, std::uint16_t port) {
    tcp::socket socket(context);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    return socket;
}

// Runs a shell command line built by the test itself; returns its stdout.
inline std::string command_output(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    std::array<char, 4096> chunk;
    while (const auto got = fread(chunk.data(), 1, chunk.size(), pipe)) output.append(chunk.data(), got);
    pclose(pipe);
    return output;
}

}  // namespace drovane::proxy::testing_support
