#include "util/tool_runner.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
// Process v2 (1.81) uses these without including them.
#include <boost/optional.hpp>
#include <boost/type_traits/is_constructible.hpp>
#include <boost/type_traits/remove_pointer.hpp>
#include <memory>

#include <boost/process/v2/environment.hpp>
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/stdio.hpp>

#include <cerrno>
#include <cstring>
#include <exception>

#include "util/text.hpp"

namespace drovane::util {

namespace asio = boost::asio;
namespace bp = boost::process::v2;

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Length of the maximal subpart of an ill-formed sequence starting at `i`:
// the lead byte plus the continuation bytes that could still have followed it.
std::size_t invalid_sequence_length(std::string_view bytes, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(i);
    std::size_t expected = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        expected = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        expected = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        expected = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 1;
    }
    std::size_t length = 1;
    while (length < expected && i + length < bytes.size()) {
        const unsigned char next = at(i + length);
        if (next < low || next > high) break;
        low = 0x80;
        high = 0xBF;
        ++length;
    }
    return length;
}

std::string not_found_text(const std::string& program) {
    return std::string(std::strerror(ENOENT)) + " (" + program + " is not on PATH)";
}

// Starts the child and returns its pid. The launcher tells the context it is
// given about the fork, which Asio allows only while no other thread uses that
// context; so it gets a private one, and the child is watched from the
// caller's executor afterwards.
Result<bp::pid_type> start_child(const bp::filesystem::path& executable, const std::vector<std::string>& args,
                                 ToolStdio stdio, asio::readable_pipe& out) {
    asio::io_context launch_context;
    boost::system::error_code ec;
    bp::basic_process<asio::io_context::executor_type> child{launch_context.get_executor()};
    if (stdio == ToolStdio::capture) {
        child = bp::default_process_launcher()(launch_context.get_executor(), ec, executable, args,
                                               bp::process_stdio{nullptr, out, nullptr});
    } else {
        child = bp::default_process_launcher()(launch_context.get_executor(), ec, executable, args,
                                               bp::process_stdio{});
    }
    if (ec) return fail(ec.message());
    const bp::pid_type pid = child.id();
    // Detached, not killed: the caller takes over the (not yet reaped) child.
    child.detach();
    return pid;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::size_t valid = valid_utf8_prefix(bytes);
        text.append(bytes.substr(0, valid));
        if (valid == bytes.size()) break;
        text.append(replacement_character);
        bytes.remove_prefix(valid + invalid_sequence_length(bytes, valid));
    }
    return text;
}

asio::awaitable<Result<ToolOutput>> run_tool(std::string program, std::vector<std::string> args, ToolStdio stdio) {
    const auto executor = co_await asio::this_coro::executor;
    const bp::filesystem::path executable = bp::environment::find_executable(program);
    if (executable.empty()) co_return fail(not_found_text(program));

    try {
        asio::readable_pipe out{executor};
        const auto pid = start_child(executable, args, stdio, out);
        if (!pid) co_return fail(pid.error());
        bp::process child{executor, *pid};

        std::string bytes;
        if (stdio == ToolStdio::capture) {
            // The read ends with eof once the child (and whatever it started)
            // has closed its standard output; that is the expected outcome.
            auto read = co_await asio::async_read(out, asio::dynamic_buffer(bytes),
                                                  asio::as_tuple(asio::use_awaitable));
            (void)read;
        }
        auto waited = co_await child.async_wait(asio::as_tuple(asio::use_awaitable));
        const auto [wait_error, exit_code] = waited;
        if (wait_error) co_return fail(wait_error.message());
        co_return ToolOutput{exit_code, utf8_lossy(bytes)};
    } catch (const std::exception& error) {
        co_return fail(error.what());
    }
}

}  // namespace drovane::util
