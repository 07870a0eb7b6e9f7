#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "util/result.hpp"

namespace drovane::util {

// What the child sees on its standard streams.
enum class ToolStdio {
    // stdin and stderr on /dev/null, stdout read in full and returned.
    capture,
    // All three inherited from this process; nothing is read.
    inherit,
};

struct ToolOutput {
    // The child's exit status; a child ended by a signal reports the signal
    // number, so anything but 0 is a failure.
    int exit_code = 0;
    // The whole standard output as UTF-8, invalid sequences replaced by
    // U+FFFD. Empty with ToolStdio::inherit.
    std::string stdout_text;

    bool success() const { return exit_code == 0; }
};

// Runs `program`, looked up on PATH, with `args` passed separately (never
// through a shell), and waits for it without blocking the caller's executor.
// The error is the operating system's text when the program cannot be started,
// for example "No such file or directory (networksetup is not on PATH)".
// Destroying the coroutine while the child runs kills the child.
boost::asio::awaitable<Result<ToolOutput>> run_tool(std::string program, std::vector<std::string> args,
                                                    ToolStdio stdio = ToolStdio::capture);

// Decodes `bytes` as UTF-8, replacing each maximal invalid subsequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace drovane::util
