#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace drovane::updater {

// How the program was started: the file to run again and its arguments
// (arguments[0] is the program name as it was given).
struct LaunchCommand {
    std::filesystem::path program;
    std::vector<std::string> arguments;
};

// The running program and its arguments, read from /proc/self. Take it at
// start-up: once an update has been renamed over the program file the
// kernel reports the running file as deleted.
Result<LaunchCommand> current_launch_command();

// Replaces this process with `command` (same process id and environment;
// descriptors are not inherited, signals start from their defaults). Returns
// only on failure: "cannot relaunch PATH: CAUSE".
Status relaunch(const LaunchCommand& command);

}  // namespace drovane::updater
