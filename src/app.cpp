/*
 * Runs the program from the command line to exit: parses the options, loads the OpenSSL default
 * provider, takes a window shell or falls back to the headless one, then builds the state and a
 * runtime and hands the main thread to the shell's event loop. The loop's ready callback opens the
 * main view, loads any recovery marker left by an earlier run and may start a capture. When the
 * loop returns, cleanup_on_exit stops the proxy and restores the system proxy on a runtime of its
 * own, and only after that is the shared runtime shut down.
 */
#include "app.hpp"

#include <charconv>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/url/parse.hpp>
#include <openssl/provider.h>

#include "system_proxy/platform.hpp"
#include "system_proxy/recovery.hpp"
#include "util/runtime.hpp"

namespace drovane::app {

namespace asio = boost::asio;

namespace {

// Printed alone on --help and after the error message when the command line is rejected.
constexpr const char* usage_text =
    "Usage: drovane-capture [--headless] [--ui-listen ADDR:PORT] [--start-capture]\n"
    "       drovane-capture --version | --help\n"
    "\n"
    "  --headless             no window: serve the UI and its HTTP bridge on --ui-listen\n"
    "  --ui-listen ADDR:PORT  where headless mode listens (default 127.0.0.1:8898; port 0 picks a free port)\n"
    "  --start-capture        start a capture at start-up\n"
    "  --version              print the version and exit\n"
    "  --help                 print this help and exit\n"
    "\n"
    "Without a display the program runs headless. The UI address, with its token, is printed at start;\n"
    "DROVANE_UI_TOKEN sets the token (default: 128 random bits).\n";

struct Options {
    bool headless = false;
    bool start_capture = false;
    bool show_version = false;
    bool show_help = false;
    HeadlessOptions listen;
};

Result<HeadlessOptions> parse_listen(std::string_view text) {
    const std::string problem = "invalid --ui-listen value \"" + std::string(text) + "\": expected ADDR:PORT";
    auto authority = boost::urls::parse_authority(text);
    if (!authority || !authority->has_port() || authority->has_userinfo()) return fail(problem);
    HeadlessOptions options;
    switch (authority->host_type()) {
        case boost::urls::host_type::ipv4: options.address = authority->host_ipv4_address().to_string(); break;
        case boost::urls::host_type::ipv6: options.address = authority->host_ipv6_address().to_string(); break;
        case boost::urls::host_type::name:
            // Other host names are refused because the listener is given an address, not a name to
            // resolve.
            if (authority->host_name() != "localhost") return fail(problem + " with an IP address or localhost");
            options.address = "127.0.0.1";
            break;
        default: return fail(problem);
    }
    std::string_view port = authority->port();
    unsigned value = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars may stop early, as in "80x", so the end pointer must reach the end of the text;
    // the bound then keeps the cast to 16 bits lossless.
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || value > 65535) {
        return fail(problem);
    }
    options.port = static_cast<std::uint16_t>(value);
    return options;
}

// Walks the arguments once, left to right; a repeated flag is harmless, and a later --ui-listen
// replaces an earlier one. The first unknown option or bad value stops the parse.
Result<Options> parse_command_line(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--headless") {
            options.headless = true;
        } else if (arg == "--start-capture") {
            options.start_capture = true;
        } else if (arg == "--version") {
            options.show_version = true;
        } else if (arg == "--help" || arg == "-h") {
            options.show_help = true;
        } else if (arg == "--ui-listen" || arg.starts_with("--ui-listen=")) {
            std::string_view value;
            if (arg == "--ui-listen") {
                // "--ui-listen" as the last argument has no value to take.
                if (i + 1 >= argc) return fail("--ui-listen needs a value ADDR:PORT");
                value = argv[++i];
            } else {
                // The "--ui-listen=ADDR:PORT" form takes everything after the equals sign.
                value = arg.substr(std::string_view("--ui-listen=").size());
            }
            auto listen = parse_listen(value);
            if (!listen) return fail(listen.error());
            options.listen = *listen;
        } else {
            return fail("unknown option: " + std::string(arg));
        }
    }
    return options;
}

// OpenSSL's default provider, loaded once for the whole process before any TLS object exists.
Status select_crypto_provider() {
    // The final argument 1 keeps the fallback providers available even after this load.
    if (OSSL_PROVIDER_try_load(nullptr, "default", 1) == nullptr) {
        return fail("failed to load the OpenSSL default provider");
    }
    return {};
}

// Returns as soon as the dispatch has been made; the capture starts later, and a failure is only
// written to standard error without ending the program.
void start_capture_at_startup(const commands::Context& context) {
    commands::dispatch(context, "start_capture", "{}", [](Result<std::string> result) {
        if (!result) std::cerr << "drovane-capture: start_capture failed: " << result.error() << std::endl;
    });
}

// The handle is taken by value, so the coroutine frame owns it until stop() completes.
asio::awaitable<Status> stop_proxy(proxy::ProxyHandle handle) {
    co_return co_await handle.stop();
}

// Runs `task` on `runtime` and waits for it on this thread.
template <class T>
T wait_for(util::Runtime& runtime, asio::awaitable<T> task) {
    try {
        // use_future carries any exception thrown by the task into get(), where the catch turns it
        // into a failed result of type T.
        return asio::co_spawn(runtime.executor(), std::move(task), asio::use_future).get();
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}

}  // namespace

// The static mutex keeps lines from different threads whole, and the flush lets a reader on a pipe
// see each line at once. A clock before the epoch prints 0.
void startup_trace(std::string_view label) {
    static std::mutex mutex;
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    std::lock_guard lock(mutex);
    std::printf("[drovane-startup] %llu %.*s\n", static_cast<unsigned long long>(millis < 0 ? 0 : millis),
                static_cast<int>(label.size()), label.data());
    std::fflush(stdout);
}

Status load_recovery_marker(AppState& state) {
    // Read from the recovery directory that capture start writes to when it switches the system
    // proxy.
    auto marker = system_proxy::read_recovery_marker(system_proxy::recovery_dir());
    // No marker, or one that cannot be read: nothing to announce.
    if (!marker || !*marker) return {};
    {
        // The status lock is released before the snapshot lock is taken, so the two are never held
        // together.
        auto status = state.status->lock();
        if (!status) return fail("lock status: " + status.error());
        (*status)->proxy_status = "error";
        (*status)->last_error = recovery_notice;
    }
    // Placing the snapshot in the state lets a later stop_capture or the exit clean-up restore it,
    // even when no capture runs in this session.
    auto snapshot = state.system_proxy_snapshot.lock();
    if (!snapshot) return fail("lock snapshot: " + snapshot.error());
    **snapshot = std::move(**marker);
    return {};
}

Status startup_hook(Shell& shell, const commands::Context& context) {
    startup_trace("setup start");
    if (auto opened = shell.open_main(context); !opened) return opened;
    startup_trace("main built visible");
    return load_recovery_marker(*context.state);
}

// Takes the proxy handle, and the snapshot only when restoring, out of the state so that nothing
// else acts on them, then works on a runtime made here.
Status cleanup_on_exit(AppState& state) {
    bool restore = true;  // a broken settings lock means "restore"
    // With a poisoned settings lock, restore stays true.
    if (auto settings = state.settings->lock()) restore = (*settings)->restore_proxy_on_exit;

    std::optional<proxy::ProxyHandle> handle;
    {
        auto held = state.proxy_handle.lock();
        if (!held) return fail("lock proxy handle: " + held.error());
        handle = std::exchange(**held, std::nullopt);
    }
    std::optional<system_proxy::SystemProxySnapshot> snapshot;
    if (restore) {
        auto held = state.system_proxy_snapshot.lock();
        if (!held) return fail("lock snapshot: " + held.error());
        // When restore is off, the snapshot stays in the state and any marker stays on disk.
        snapshot = std::exchange(**held, std::nullopt);
    }
    if (!handle && !snapshot) return {};

    // The shell's runtime may be busy or stopping; the clean-up waits on its own.
    util::Runtime cleanup;
    if (handle) {
        // A proxy that fails to stop cleanly is going away with the process anyway.
        (void)wait_for(cleanup, stop_proxy(std::move(*handle)));
    }
    if (snapshot) {
        Status restored = wait_for(cleanup, system_proxy::restore_system_proxy(std::move(*snapshot)));
        // On failure the marker stays, so the next start shows the notice.
        if (restored) (void)system_proxy::clear_recovery_marker(system_proxy::recovery_dir());
    }
    // The shutdown ends the clean-up's threads before returning.
    cleanup.shutdown();
    return {};
}

// Returns 2 for a bad command line, 0 after help or version, 1 for a failed provider load, a
// failed shell, a failed loop or a failed clean-up, and 0 otherwise.
int run(int argc, char** argv, const ShellFactories& shells) {
    auto options = parse_command_line(argc, argv);
    if (!options) {
        std::cerr << "drovane-capture: " << options.error() << "\n\n" << usage_text;
        return 2;
    }
    // Help is checked before version, so with both flags only the help is printed.
    if (options->show_help) {
        std::cout << usage_text;
        return 0;
    }
    if (options->show_version) {
        std::cout << "drovane-capture " << DROVANE_VERSION << "\n";
        return 0;
    }
    // The provider must be loaded before any shell or TLS object is made.
    if (auto provider = select_crypto_provider(); !provider) {
        std::cerr << "drovane-capture: " << provider.error() << "\n";
        return 1;
    }
    // A reader that closed our standard output must not end the process
    // before the clean-up has put the system proxy back.
    std::signal(SIGPIPE, SIG_IGN);
    startup_trace("builder start");

    std::unique_ptr<Shell> shell;
    // A window that cannot be made leaves shell empty, and the headless server below is used
    // instead.
    if (!options->headless) {
        auto window = shells.window(argc, argv);
        if (window) {
            shell = std::move(*window);
        } else {
            std::cerr << "drovane-capture: " << window.error() << "; running headless instead" << std::endl;
        }
    }
    if (!shell) {
        auto headless = shells.headless(options->listen);
        if (!headless) {
            std::cerr << "drovane-capture: " << headless.error() << "\n";
            return 1;
        }
        shell = std::move(*headless);
    }

    // Declared after the shell so that the runtime's threads, which emit into
    // the shell's sink, are gone before the shell is.
    std::unique_ptr<AppState> state = AppState::create();
    util::Runtime runtime;
    const commands::Context context{state.get(), &shell->events(), runtime.executor()};

    // The ready callback runs on the main thread once the loop is up; an error from the start-up
    // hook ends the loop, and the startup capture is requested only after the hook succeeds.
    Status outcome = shell->run_loop([&]() -> Status {
        Status hooked = startup_hook(*shell, context);
        if (hooked && options->start_capture) start_capture_at_startup(context);
        return hooked;
    });
    // Runs whatever the loop returned, so the system proxy is restored even after a failed
    // start-up; the shared runtime is shut down only afterwards.
    Status cleaned = cleanup_on_exit(*state);
    runtime.shutdown();
    // The loop's error is reported in preference to the clean-up's; either one gives exit status
    // 1.
    if (!outcome) {
        std::cerr << "drovane-capture: " << outcome.error() << "\n";
        return 1;
    }
    if (!cleaned) {
        std::cerr << "drovane-capture: " << cleaned.error() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace drovane::app
