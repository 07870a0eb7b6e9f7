/*
 * Reads how the running program was started from /proc/self and replaces the process with that
 * same command through execv. current_launch_command resolves the executable link and splits the
 * NUL-separated argument list. relaunch turns those strings into an argv array, marks descriptors
 * above stderr close-on-exec, clears the signal mask and execs. The old mask is restored only when
 * execv returns, which happens only when the exec failed.
 */
#include "shell/updater/relaunch.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unistd.h>

namespace drovane::updater {

namespace fs = std::filesystem;

namespace {

std::string errno_text() { return std::error_code(errno, std::system_category()).message(); }

// A listening socket or lock file left open would keep the new process from
// taking it; everything above stderr is closed by the exec.
void close_descriptors_on_exec() {
    // close_range flags every descriptor from 3 upward in one call. When it fails, each entry
    // listed in /proc/self/fd is flagged one by one instead.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        // Entry names are descriptor numbers. atoi gives 0 for a name that is not a number, and
        // the check above 2 skips it.
        const int fd = std::atoi(entry.path().filename().c_str());
        if (fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

}  // namespace

Result<LaunchCommand> current_launch_command() {
    std::error_code ec;
    LaunchCommand command;
    command.program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("cannot find the running program: " + ec.message());
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>()};
    // Reading to the end sets eof together with fail, so fail without eof means the read itself
    // broke.
    if (!cmdline.eof() && cmdline.fail()) return fail("cannot read the program's arguments");
    // Example: "app\0--x\0" gives ["app", "--x"]. The trailing NUL ends the loop without adding an
    // empty argument, and text with no final NUL still yields its last piece.
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find('\0', start);
        command.arguments.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return command;
}

Status relaunch(const LaunchCommand& command) {
    std::vector<char*> argv;
    for (const auto& argument : command.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    // With no arguments read, the program path becomes argv[0].
    if (argv.empty()) argv.push_back(const_cast<char*>(command.program.c_str()));
    argv.push_back(nullptr);

    close_descriptors_on_exec();
    sigset_t none;
    sigset_t previous;
    // The new image inherits the signal mask, so it is emptied first. The old mask is kept so it
    // can be put back if execv fails.
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, &previous);
    ::execv(command.program.c_str(), argv.data());
    // errno is read right after execv, before the mask call can change it.
    const std::string cause = errno_text();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return fail("cannot relaunch " + command.program.string() + ": " + cause);
}

}  // namespace drovane::updater
