/*
 * Starts and stops a capture and feeds the proxy's events into the shared state. Starts and stops
 * each wait their turn at the state's capture gate; a start runs the proxy, stores its handle,
 * spawns run_capture_event_loop on the receiving end of the event channel and may switch the
 * system proxy, keeping the old settings in memory and as a marker on disk. A stop takes the
 * handle and any saved snapshot and restores it. Both end by writing the status and emitting it to
 * the sink.
 */
#include "capture/control.hpp"

#include <cstdio>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "proxy/proxy.hpp"
#include "system_proxy/platform.hpp"
#include "system_proxy/recovery.hpp"
#include "util/json.hpp"

namespace drovane::capture {

namespace asio = boost::asio;

namespace {

constexpr const char* no_crash_recovery_text =
    "; Crash recovery unavailable - please stop capture normally or manually check proxy settings if crash occurs";

// What a start or stop will publish in the status besides captureStatus.
struct ProxyOutcome {
    std::string proxy_status;
    std::optional<std::string> warning;
};

// Saves the snapshot in memory and on disk, so that a stop, the exit
// clean-up or the next start-up can put the old settings back. The value is
// the warning when the disk copy could not be made; the error a poisoned lock.
Result<std::optional<std::string>> keep_snapshot(AppState& state, const system_proxy::SystemProxySnapshot& snapshot) {
    {
        auto saved = state.system_proxy_snapshot.lock();
        if (!saved) return fail(saved.error());
        **saved = snapshot;
    }
    const auto dir = system_proxy::recovery_dir();
    if (auto created = system_proxy::create_recovery_dir(dir); !created) {
        return created.error() + no_crash_recovery_text;
    }
    if (auto written = system_proxy::write_recovery_marker(dir, snapshot); !written) {
        return written.error() + no_crash_recovery_text;
    }
    return std::nullopt;
}

// Failing to switch the system proxy does not stop the capture: the proxy keeps running and the
// status shows "error" with a hint naming the address to set by hand.
asio::awaitable<Result<ProxyOutcome>> switch_system_proxy(AppState* state, AppSettings settings) {
    const std::string host = system_proxy_host(settings.listen_address);
    auto switched = co_await system_proxy::enable_system_proxy(host, settings.port);
    if (!switched) {
        co_return ProxyOutcome{"error", switched.error() + "; Please manually configure proxy to " + host + ":" +
                                            std::to_string(settings.port)};
    }
    auto kept = keep_snapshot(*state, *switched);
    if (!kept) co_return fail(kept.error());
    if (*kept) co_return ProxyOutcome{"error", std::move(*kept)};
    co_return ProxyOutcome{"enabled", std::nullopt};
}

asio::awaitable<ProxyOutcome> restore_saved_proxy(system_proxy::SystemProxySnapshot snapshot) {
    auto restored = co_await system_proxy::restore_system_proxy(std::move(snapshot));
    if (!restored) co_return ProxyOutcome{"error", "Failed to restore system proxy: " + restored.error()};
    // A marker that cannot be removed is found again at the next start-up,
    // which only repeats a restore that already happened.
    (void)system_proxy::clear_recovery_marker(system_proxy::recovery_dir());
    co_return ProxyOutcome{"disabled", std::nullopt};
}

}  // namespace

std::string system_proxy_host(const std::string& listen_address) {
    if (listen_address == "0.0.0.0" || listen_address == "::") return "127.0.0.1";
    return listen_address;
}

Result<AppStatus> get_app_status(AppState& state) {
    auto status = state.status->lock();
    if (!status) return fail(status.error());
    return **status;
}

void emit_status(shell::EventSink& sink, const AppStatus& status) {
    sink.emit(shell::status_changed_event, util::compact_json(status.to_json()));
}

asio::awaitable<Result<AppStatus>> start_capture(AppState* state, shell::EventSink* sink) {
    // The turn is held until the coroutine returns, so this start cannot interleave with another
    // start or a stop.
    auto turn = co_await state->capture_gate.wait_turn();
    {
        auto handle = state->proxy_handle.lock();
        if (!handle) co_return fail(handle.error());
        // A capture that is already running is left alone; the current status is returned and no
        // event is emitted.
        if ((*handle)->has_value()) {
            auto status = state->status->lock();
            if (!status) co_return fail(status.error());
            co_return **status;
        }
    }
    AppSettings settings;
    {
        auto current = state->settings->lock();
        if (!current) co_return fail(current.error());
        settings = **current;
    }

    auto executor = co_await asio::this_coro::executor;
    // The sender goes to the proxy and the receiver to the event loop spawned below.
    auto channel = proxy::make_event_channel(executor, 100);
    auto started = co_await proxy::start_proxy(executor, settings, std::move(channel.first));
    if (!started) co_return fail(started.error());
    {
        auto handle = state->proxy_handle.lock();
        if (!handle) co_return fail(handle.error());
        **handle = std::move(*started);
    }
    // Spawned only after the handle is stored, and before the system proxy is switched, so events
    // are consumed as soon as the proxy runs.
    asio::co_spawn(executor, run_capture_event_loop(sink, state->event_state(), std::move(channel.second)),
                   asio::detached);

    ProxyOutcome outcome{"enabled", std::nullopt};
    if (settings.auto_enable_system_proxy) {
        auto switched = co_await switch_system_proxy(state, settings);
        // Only a poisoned lock ends the start with an error here; the proxy keeps running, with
        // its handle already stored.
        if (!switched) co_return fail(switched.error());
        outcome = std::move(*switched);
    }

    AppStatus copy;
    {
        auto status = state->status->lock();
        if (!status) co_return fail(status.error());
        (*status)->capture_status = "running";
        (*status)->proxy_status = outcome.proxy_status;
        (*status)->port = settings.port;
        (*status)->last_error = outcome.warning;
        copy = **status;
    }
    emit_status(*sink, copy);
    co_return copy;
}

asio::awaitable<Result<AppStatus>> stop_capture(AppState* state, shell::EventSink* sink) {
    // Stopping with nothing running still restores a snapshot left in the state, such as one
    // loaded from the recovery marker at start-up, and still publishes "stopped".
    auto turn = co_await state->capture_gate.wait_turn();
    std::optional<proxy::ProxyHandle> handle;
    {
        auto running = state->proxy_handle.lock();
        if (!running) co_return fail(running.error());
        handle = std::exchange(**running, std::nullopt);
    }
    if (handle) {
        // Once asked to stop, the proxy is gone for us whatever the outcome.
        auto stopped = co_await handle->stop();
        (void)stopped;
    }
    std::optional<system_proxy::SystemProxySnapshot> snapshot;
    {
        auto saved = state->system_proxy_snapshot.lock();
        if (!saved) co_return fail(saved.error());
        // Taken out of the state, so a second stop finds nothing to restore.
        snapshot = std::exchange(**saved, std::nullopt);
    }

    ProxyOutcome outcome{"disabled", std::nullopt};
    if (snapshot) outcome = co_await restore_saved_proxy(std::move(*snapshot));

    AppStatus copy;
    {
        auto status = state->status->lock();
        if (!status) co_return fail(status.error());
        (*status)->capture_status = "stopped";
        (*status)->proxy_status = outcome.proxy_status;
        (*status)->last_error = outcome.warning;
        copy = **status;
    }
    emit_status(*sink, copy);
    co_return copy;
}

// An Error event changes only the status. A session event is serialized before its detail is moved
// into the store, then the session count is refreshed under the status lock and then the sessions
// lock, matching the nesting order; the status event is emitted before the session event.
Status handle_proxy_event(shell::EventSink& sink, const AppEventState& state, proxy::ProxyEvent event) {
    if (auto* error = std::get_if<proxy::Error>(&event)) {
        AppStatus copy;
        {
            auto status = state.status->lock();
            if (!status) return fail("lock status");
            (*status)->proxy_status = "error";
            (*status)->last_error = error->message;
            copy = **status;
        }
        emit_status(sink, copy);
        return {};
    }

    const bool created = std::holds_alternative<proxy::SessionCreated>(event);
    SessionDetail& detail = created ? std::get<proxy::SessionCreated>(event).detail
                                    : std::get<proxy::SessionUpdated>(event).detail;
    std::string payload = util::compact_json(detail.to_json());
    {
        auto sessions = state.sessions->lock();
        if (!sessions) return fail("lock sessions");
        (*sessions)->upsert(std::move(detail));
    }
    AppStatus copy;
    {
        auto status = state.status->lock();
        if (!status) return fail("lock status");
        auto sessions = state.sessions->lock();
        if (!sessions) return fail("lock sessions");
        (*status)->session_count = (*sessions)->size();
        copy = **status;
    }
    emit_status(sink, copy);
    sink.emit(created ? shell::session_created_event : shell::session_updated_event, std::move(payload));
    return {};
}

// Applies events one by one until the channel yields an empty value, after which it returns.
asio::awaitable<void> run_capture_event_loop(shell::EventSink* sink, AppEventState state,
                                             proxy::EventReceiver events) {
    for (;;) {
        auto event = co_await events.receive();
        if (!event) co_return;
        auto applied = handle_proxy_event(*sink, state, std::move(*event));
        if (!applied) {
            // A poisoned lock means the state can no longer be trusted: stop storing.
            std::fprintf(stderr, "capture event loop stopped: %s\n", applied.error().c_str());
            co_return;
        }
    }
}

}  // namespace drovane::capture
