// The benchmark's two helpers in one program.
//
//   proxy-bench-driver proxy PORT
//     Runs the proxy on 127.0.0.1:PORT on the shared two-thread runtime, with
//     a consumer that stores every event in a SessionStore as the capture loop
//     does. Prints "ready", runs until standard input closes, then prints
//     "events N stored M".
//
//   proxy-bench-driver tls-load MODE PORT TARGET_PORT CONCURRENCY SECONDS
//     A TLS load client on one thread. MODE is "direct" (a new TLS connection
//     to 127.0.0.1:PORT per request), "tunnel-new" (per request: CONNECT to the
//     proxy on PORT, TLS through it, one GET, close) or "tunnel-keep" (one
//     tunnel per worker, requests one after the other inside it). Prints
//     "requests N seconds S rate R".

#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "capture/store.hpp"
#include "proxy/proxy.hpp"
#include "util/runtime.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace drovane;

namespace {

// Serves the proxy until standard input closes, counting every event and storing created and
// updated sessions, then prints both totals.
int run_proxy(std::uint16_t port) {
    util::Runtime runtime;
    auto [sender, receiver] = proxy::make_event_channel(runtime.executor());
    // The mutex and the store sit in one shared pair because the consumer runs on the runtime's
    // threads while main reads the size at the end.
    auto store = std::make_shared<std::pair<std::mutex, capture::SessionStore>>();
    auto events = std::make_shared<std::atomic<std::size_t>>(0);
    // A lambda with no captures that takes everything by value, so the coroutine frame owns its
    // own copies of the receiver and both shared pointers rather than referring back into this
    // function.
    auto consume = [](proxy::EventReceiver receiver, decltype(store) store,
                      decltype(events) events) -> asio::awaitable<void> {
        // The loop ends when receive() yields an empty value; every event is counted, but only the
        // two session kinds reach the store.
        while (auto event = co_await receiver.receive()) {
            ++*events;
            if (auto* created = std::get_if<proxy::SessionCreated>(&*event)) {
                std::lock_guard lock(store->first);
                store->second.upsert(created->detail);
            } else if (auto* updated = std::get_if<proxy::SessionUpdated>(&*event)) {
                std::lock_guard lock(store->first);
                store->second.upsert(updated->detail);
            }
        }
    };
    asio::co_spawn(runtime.executor(), consume(std::move(receiver), store, events), asio::detached);

    // Only the address and port are set; every other field keeps the AppSettings default.
    AppSettings settings;
    settings.listen_address = "127.0.0.1";
    settings.port = port;
    // co_spawn's future wants a default-constructible value; Result is not.
    auto start = [](asio::any_io_executor executor, AppSettings settings,
                    proxy::EventSender sender) -> asio::awaitable<std::optional<Result<proxy::ProxyHandle>>> {
        co_return co_await proxy::start_proxy(executor, settings, std::move(sender));
    };
    // The future's optional is always filled by start, so dereferencing it unwraps the Result;
    // get() blocks main until the proxy is listening or has failed.
    auto started =
        std::move(*asio::co_spawn(runtime.executor(), start(runtime.executor(), settings, std::move(sender)),
                                  asio::use_future)
                       .get());
    if (!started) {
        std::cerr << started.error() << '\n';
        return 1;
    }
    std::cout << "ready" << std::endl;
    std::string line;
    // Each line read is discarded; the loop only waits for end of input.
    while (std::getline(std::cin, line)) {
    }
    // Blocks until the proxy has stopped before the totals are read.
    asio::co_spawn(runtime.executor(), started->stop(), asio::use_future).get();
    std::lock_guard lock(store->first);
    std::cout << "events " << events->load() << " stored " << store->second.size() << std::endl;
    return 0;
}

// State shared by all workers of one load run. Every worker runs on the single thread of one
// io_context, so the plain requests counter is changed by only one coroutine at a time.
struct Load {
    std::string mode;
    std::uint16_t port;
    std::uint16_t target_port;
    std::chrono::steady_clock::time_point until;
    std::size_t requests = 0;
    ssl::context tls{ssl::context::tls_client};
};

using Stream = ssl::stream<tcp::socket>;

// CONNECT (when tunnelling) and the TLS handshake on a new connection.
asio::awaitable<std::unique_ptr<Stream>> open_stream(Load& load) {
    // In tunnel modes the TCP connection goes to the proxy at port, in direct mode straight to the
    // server there.
    auto executor = co_await asio::this_coro::executor;
    tcp::socket socket(executor);
    co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), load.port}, asio::use_awaitable);
    socket.set_option(tcp::no_delay(true));
    if (load.mode != "direct") {
        const std::string authority = "localhost:" + std::to_string(load.target_port);
        // Any mode other than "direct" opens a tunnel here, asking the proxy for
        // "localhost:TARGET_PORT".
        http::request<http::empty_body> connect(http::verb::connect, authority, 11);
        connect.set(http::field::host, authority);
        co_await http::async_write(socket, connect, asio::use_awaitable);
        beast::flat_buffer buffer;
        http::response_parser<http::empty_body> answer;
        // The parser is told not to expect a body, because after a successful CONNECT the bytes
        // that follow belong to the TLS handshake.
        answer.skip(true);
        co_await http::async_read_header(socket, buffer, answer, asio::use_awaitable);
        if (answer.get().result() != http::status::ok) throw std::runtime_error("CONNECT refused");
    }
    auto stream = std::make_unique<Stream>(std::move(socket), load.tls);
    // Sends "localhost" as the server name in the handshake; certificates are not checked (see
    // run_tls_load).
    SSL_set_tlsext_host_name(stream->native_handle(), "localhost");
    co_await stream->async_handshake(ssl::stream_base::client, asio::use_awaitable);
    co_return stream;
}

// Sends one GET for /small and reads the whole reply into buffer; any status other than 200
// throws, which ends the calling worker.
asio::awaitable<void> one_request(Stream& stream, beast::flat_buffer& buffer, bool close) {
    http::request<http::empty_body> request(http::verb::get, "/small", 11);
    request.set(http::field::host, "localhost");
    // Set in the per-request modes so the far end closes the connection after this reply.
    if (close) request.set(http::field::connection, "close");
    co_await http::async_write(stream, request, asio::use_awaitable);
    http::response<http::string_body> response;
    co_await http::async_read(stream, buffer, response, asio::use_awaitable);
    if (response.result() != http::status::ok) throw std::runtime_error("request failed");
}

// Issues requests until the deadline. The deadline is checked before each request, so one begun
// just in time may end after it; the counter grows only after a reply has been read in full.
asio::awaitable<void> worker(Load& load) {
    try {
        // Only "tunnel-keep" reuses one stream; every other mode falls through to a new connection
        // per request.
        if (load.mode == "tunnel-keep") {
            auto stream = co_await open_stream(load);
            beast::flat_buffer buffer;
            while (std::chrono::steady_clock::now() < load.until) {
                co_await one_request(*stream, buffer, false);
                ++load.requests;
            }
            co_return;
        }
        while (std::chrono::steady_clock::now() < load.until) {
            auto stream = co_await open_stream(load);
            beast::flat_buffer buffer;
            co_await one_request(*stream, buffer, true);
            ++load.requests;
        }
    } catch (const std::exception& error) {
        // A failure ends this worker only; the others keep going and requests it already completed
        // stay counted.
        std::cerr << "worker: " << error.what() << '\n';
    }
}

// Spawns concurrency workers on one io_context and runs it on this thread until all have finished.
int run_tls_load(Load& load, int concurrency, int seconds) {
    asio::io_context context;
    // Certificate verification is off, so any certificate the server or the proxy presents is
    // accepted.
    load.tls.set_verify_mode(ssl::verify_none);
    const auto start = std::chrono::steady_clock::now();
    load.until = start + std::chrono::seconds(seconds);
    for (int i = 0; i < concurrency; ++i) asio::co_spawn(context, worker(load), asio::detached);
    context.run();
    // Measured after every worker has returned, so it can exceed SECONDS; for example 4900
    // requests over 10.2 s gives a rate of about 480.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "requests " << load.requests << " seconds " << elapsed << " rate " << load.requests / elapsed
              << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    // Any other argument count or command falls through to the usage text and exit status 2.
    if (command == "proxy" && argc == 3) return run_proxy(static_cast<std::uint16_t>(std::stoi(argv[2])));
    if (command == "tls-load" && argc == 7) {
        Load load;
        load.mode = argv[2];
        load.port = static_cast<std::uint16_t>(std::stoi(argv[3]));
        load.target_port = static_cast<std::uint16_t>(std::stoi(argv[4]));
        return run_tls_load(load, std::stoi(argv[5]), std::stoi(argv[6]));
    }
    std::cerr << "usage: proxy-bench-driver proxy PORT | tls-load MODE PORT TARGET_PORT CONCURRENCY SECONDS\n";
    return 2;
}
