#pragma once

// The whole program: command line, start-up, the shell's event loop and the
// clean-up at exit. The shells themselves (window, headless server) live
// outside the core and are handed in by main().

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "commands.hpp"
#include "shell/shell.hpp"
#include "util/result.hpp"

namespace drovane::app {

// Writes "[drovane-startup] <ms since the epoch> <label>" to standard output.
void startup_trace(std::string_view label);

// The text placed in lastError when a previous run left the system proxy switched.
inline constexpr const char* recovery_notice =
    "检测到上次抓包可能未恢复系统代理，请停止抓包或手动检查系统代理设置。";

// A window or the headless server, as run() drives it.
class Shell {
public:
    virtual ~Shell() = default;

    // Where command events go; valid as long as the shell.
    virtual shell::EventSink& events() = 0;

    // Opens the main window (or starts serving the UI). Main thread.
    virtual Status open_main(const commands::Context& context) = 0;

    // Runs the event loop on the calling (main) thread. Calls `ready` once, on
    // that thread, when the loop is running; an error from it ends the loop
    // and is returned. Otherwise returns when an exit is requested.
    virtual Status run_loop(std::function<Status()> ready) = 0;
};

struct HeadlessOptions {
    std::string address = "127.0.0.1";
    std::uint16_t port = 8898;
};

// Makes a shell, or says why it cannot. The window fails when no display can
// be opened; run() then falls back to headless.
struct ShellFactories {
    std::function<Result<std::unique_ptr<Shell>>(int& argc, char**& argv)> window;
    std::function<Result<std::unique_ptr<Shell>>(const HeadlessOptions& options)> headless;
};

// The program; returns the process exit status.
int run(int argc, char** argv, const ShellFactories& shells);

// Start-up hook: trace, the main window, trace, then the recovery marker.
Status startup_hook(Shell& shell, const commands::Context& context);

// Reads the recovery marker; a snapshot found there is kept in the state and
// announced through the status (no event: the page asks for the status when it starts).
Status load_recovery_marker(AppState& state);

// Stops a running proxy and, when restoreProxyOnExit is on, restores the
// system proxy and clears the marker. Returns at once when there is nothing to do.
Status cleanup_on_exit(AppState& state);

}  // namespace drovane::app
