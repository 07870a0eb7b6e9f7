/*
 * Implements the windowless shell. A single io_context, run on the thread that calls run_loop,
 * serves the UI connections, the signal wait and the ready callback. make_headless_shell validates
 * the listen address and picks the token up front. open_main starts the server and prints the URL
 * carrying the token. run_loop then blocks until a signal, a failed ready callback or the server's
 * exit request stops the loop.
 */
#include "shell/web/headless_shell.hpp"

#include <csignal>
#include <cstdio>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include "shell/web/access.hpp"
#include "shell/web/event_hub.hpp"
#include "shell/web/server.hpp"

namespace drovane::shell::web {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

class HeadlessShell : public app::Shell {
public:
    HeadlessShell(tcp::endpoint endpoint, std::string token, Updates& updates)
        : endpoint_(endpoint), token_(std::move(token)), updates_(updates) {}

    EventSink& events() override { return hub_; }

    Status open_main(const commands::Context& context) override {
        auto bound = start_ui_server(loop_.get_executor(), endpoint_, context, hub_, token_, updates_,
                                     [this] { loop_.stop(); });
        if (!bound) return fail(bound.error());
        std::string host = bound->address().to_string();
        if (bound->address().is_v6()) host = "[" + host + "]";
        std::printf("Drovane Capture UI: http://%s:%u/?token=%s\n", host.c_str(), unsigned(bound->port()),
                    token_.c_str());
        // The output is flushed at once because stdout is block-buffered when piped, so the URL
        // would otherwise wait.
        std::fflush(stdout);
        return {};
    }

    Status run_loop(std::function<Status()> ready) override {
        Status outcome;
        asio::signal_set signals(loop_, SIGINT, SIGTERM);
        signals.async_wait([this](const boost::system::error_code& error, int) {
            if (!error) loop_.stop();
        });
        // ready runs inside the loop after the signal wait is armed. If it fails, the loop stops
        // and that failure becomes run_loop's result.
        asio::post(loop_, [&] {
            outcome = ready();
            if (!outcome) loop_.stop();
        });
        loop_.run();
        return outcome;
    }

private:
    tcp::endpoint endpoint_;
    std::string token_;
    // Held as a reference, so the caller's Updates must outlive this shell.
    Updates& updates_;
    EventHub hub_;
    // Serves every connection; synchronous commands run here too.
    asio::io_context loop_;
};

}  // namespace

Result<std::unique_ptr<app::Shell>> make_headless_shell(const app::HeadlessOptions& options, Updates& updates) {
    boost::system::error_code error;
    auto address = asio::ip::make_address(options.address, error);
    if (error) return fail("invalid UI address " + options.address + ": " + error.message());
    auto token = choose_token();
    if (!token) return fail(token.error());
    return std::make_unique<HeadlessShell>(tcp::endpoint(address, options.port), std::move(*token), updates);
}

}  // namespace drovane::shell::web
