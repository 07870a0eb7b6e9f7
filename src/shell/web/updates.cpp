/*
 * Connects the updater to the headless UI server. Checks and installs are spawned on the shared
 * runtime executor, and their results are awaited back in the connection's coroutine. Install
 * progress always goes to the EventHub, and for the streaming route it also goes to a per-request
 * channel. The streaming install runs two coroutines side by side: install_into pushes progress
 * frames and a final outcome frame into a FrameQueue, while forward_frames writes each frame to
 * the socket as a server-sent event. A relaunch is answered first, and only then is
 * relaunch_requested set and request_exit called.
 */
#include "shell/web/updates.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include "shell/facilities.hpp"
#include "util/json.hpp"

namespace drovane::shell::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace json = boost::json;
using namespace asio::experimental::awaitable_operators;

namespace {

// One frame of the install stream; the last one carries the outcome.
struct Frame {
    // An already formatted server-sent event, ready to write as is.
    std::string text;
    // Set only on the outcome frame; forward_frames stops after writing it.
    bool last = false;
};
using FrameQueue = asio::experimental::concurrent_channel<void(boost::system::error_code, Frame)>;

// Channel buffer size: progress beyond this many unread frames is dropped by try_send instead of
// blocking the installer.
constexpr std::size_t frame_capacity = 1024;

// Server-sent event format is an event line, one data line and a blank line; ("done", "null")
// gives "event: done\ndata: null\n\n". Callers pass compact JSON, which has no raw line feeds to
// split the data line.
std::string event_frame(std::string_view name, std::string_view data) {
    return "event: " + std::string(name) + "\ndata: " + std::string(data) + "\n\n";
}

// Runs an updater task on the shared runtime and resumes here with its result.
template <class T>
asio::awaitable<Result<T>> on_runtime(asio::any_io_executor runtime, asio::awaitable<Result<T>> task) {
    // as_tuple turns an exception escaping the task into an exception_ptr, which is reported as an
    // unexpected failure instead of being thrown into the connection.
    auto [error, result] = co_await asio::co_spawn(runtime, std::move(task), asio::as_tuple(asio::use_awaitable));
    if (error) co_return fail(unexpected_failure(error));
    co_return std::move(result);
}

asio::awaitable<Status> install(std::shared_ptr<Site> site, updater::ProgressHandler on_progress) {
    // A refusal from can_restart is returned as is, and nothing is downloaded.
    if (auto ready = site->updates->can_restart(); !ready) co_return ready;
    auto task = updater::install_latest(site->updates->config, std::move(on_progress));
    co_return co_await on_runtime(site->context.runtime, std::move(task));
}

// Sends every progress step to the page's event stream (and to `frames`, when given).
updater::ProgressHandler progress_to(EventHub* hub, std::shared_ptr<FrameQueue> frames) {
    // The hub pointer and the queue's shared_ptr are captured by value, so the queue stays alive
    // as long as the updater holds the handler.
    return [hub, frames](const updater::DownloadEvent& event) {
        std::string payload = util::compact_json(updater::progress_json(event));
        // A reader this far behind misses progress steps, never the outcome.
        if (frames) frames->try_send(boost::system::error_code{}, Frame{event_frame("progress", payload)});
        hub->emit(update_progress_event, std::move(payload));
    };
}

asio::awaitable<void> install_into(std::shared_ptr<Site> site, std::shared_ptr<FrameQueue> frames) {
    Status installed = co_await install(site, progress_to(site->hub, frames));
    // The outcome frame is marked last; an error's text goes into the data line as a JSON string.
    Frame outcome{installed ? event_frame("done", "null")
                            : event_frame("error", util::compact_json(json::string(installed.error()))),
                  true};
    // Fails at once when the reader has gone and closed the queue.
    co_await frames->async_send(boost::system::error_code{}, std::move(outcome), asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> forward_frames(beast::tcp_stream& stream, std::shared_ptr<FrameQueue> frames) {
    // Loops until the queue is closed, a write fails, or the outcome frame has been written.
    for (;;) {
        auto [receive_error, frame] = co_await frames->async_receive(asio::as_tuple(asio::use_awaitable));
        if (receive_error) co_return;
        // The deadline is reset for each frame, so a long install with sparse progress is not cut
        // off by an earlier deadline.
        stream.expires_after(write_timeout);
        auto [write_error, written] = co_await asio::async_write(stream, asio::buffer(frame.text),
                                                                 asio::as_tuple(asio::use_awaitable));
        // The install goes on without a reader; only its events are dropped.
        if (write_error || frame.last) break;
    }
    // Closing the queue makes install_into's pending or later send of the outcome fail at once,
    // instead of waiting for a reader that has stopped.
    frames->close();
}

}  // namespace

// A failed check, including one that threw on the runtime, is answered with 400 and the error text
// as a JSON string.
asio::awaitable<Response> check_update(Request request, std::shared_ptr<Site> site) {
    auto task = updater::check_for_update(site->updates->config);
    auto found = co_await on_runtime(site->context.runtime, std::move(task));
    if (!found) co_return error_response(request, http::status::bad_request, found.error());
    co_return make_response(request, http::status::ok, "application/json",
                            util::compact_json(updater::update_json(*found)));
}

// Progress goes only to the hub here; the response is sent only after the install has finished.
asio::awaitable<Response> install_update(Request request, std::shared_ptr<Site> site) {
    Status installed = co_await install(site, progress_to(site->hub, nullptr));
    if (!installed) co_return error_response(request, http::status::bad_request, installed.error());
    co_return make_response(request, http::status::ok, "application/json", "null");
}

asio::awaitable<void> stream_update_install(beast::tcp_stream& stream, Request request, std::shared_ptr<Site> site) {
    // A header-only response with no Content-Length and with keep-alive off, so the event stream
    // ends when the connection closes.
    http::response<http::empty_body> header{http::status::ok, request.version()};
    header.set(http::field::content_type, "text/event-stream");
    header.set(http::field::cache_control, "no-store");
    header.keep_alive(false);
    stream.expires_after(write_timeout);
    auto [header_error, header_size] = co_await http::async_write(stream, header, asio::as_tuple(asio::use_awaitable));
    // If the header cannot be written, the install is never started.
    if (header_error) co_return;

    // The queue lives on the connection's executor, and both coroutines share it through the
    // shared_ptr.
    auto frames = std::make_shared<FrameQueue>(stream.get_executor(), frame_capacity);
    auto installing = install_into(site, frames);
    auto forwarding = forward_frames(stream, frames);
    // The && operator runs both coroutines concurrently and resumes once both have finished.
    co_await (std::move(installing) && std::move(forwarding));
}

asio::awaitable<void> answer_relaunch(beast::tcp_stream& stream, Request request, std::shared_ptr<Site> site) {
    // Checked before answering, so a refusal reaches the page and the shell does not exit.
    Status ready = site->updates->can_restart();
    Response response = ready ? make_response(request, http::status::ok, "application/json", "null")
                              : error_response(request, http::status::bad_request, ready.error());
    // The answer carries Connection: close.
    response.keep_alive(false);
    stream.expires_after(write_timeout);
    // Write errors are captured by as_tuple and discarded rather than thrown.
    co_await beast::async_write(stream, http::message_generator(std::move(response)),
                                asio::as_tuple(asio::use_awaitable));
    if (!ready) co_return;
    // Asked for and answered: a page that has gone meanwhile changes nothing.
    site->updates->relaunch_requested = true;
    // The flag is set before the loop is asked to end.
    site->request_exit();
}

}  // namespace drovane::shell::web
