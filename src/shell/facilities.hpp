#pragma once

// The shell facilities the page calls besides the fourteen commands.

#include <atomic>
#include <exception>
#include <string>
#include <string_view>

#include "shell/updater/relaunch.hpp"
#include "shell/updater/updater.hpp"
#include "util/result.hpp"

namespace drovane::shell {

inline constexpr std::string_view app_version = DROVANE_VERSION;

inline constexpr std::string_view version_facility = "shell:version";
inline constexpr std::string_view save_dialog_facility = "shell:save_dialog";
inline constexpr std::string_view open_url_facility = "shell:open_url";
inline constexpr std::string_view update_check_facility = "shell:update_check";
inline constexpr std::string_view update_install_facility = "shell:update_install";
inline constexpr std::string_view relaunch_facility = "shell:relaunch";

inline constexpr const char* update_progress_event = "updater://progress";

// The updater as both shells offer it; made once by main() and read by the
// shells while they run.
struct Updates {
    // Taken at start-up: once an install has replaced the program file, the
    // running process can no longer tell where its program is.
    explicit Updates(Result<updater::LaunchCommand> launched)
        : launch(std::move(launched)),
          config(updater::default_config(launch ? launch->program : std::filesystem::path{})) {}

    Result<updater::LaunchCommand> launch;
    updater::Config config;
    // Set by the relaunch facility; main() acts on it after the exit clean-up.
    std::atomic<bool> relaunch_requested{false};

    // Install and relaunch need to know the program; without it they fail with why.
    Status can_restart() const {
        if (!launch) return fail(launch.error());
        return {};
    }
};

// The text of an exception that escaped an updater task (they report errors as values).
inline std::string unexpected_failure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return std::string("updater failed: ") + caught.what();
    } catch (...) {
        return "updater failed";
    }
}

}  // namespace drovane::shell
