#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "app_state.hpp"
#include "proxy/types.hpp"
#include "shell/shell.hpp"
#include "util/result.hpp"

namespace drovane::capture {

// Starts the proxy with a copy of the settings, keeps its handle, spawns the
// capture event loop and (when enabled) points the system proxy at it. A
// capture already running is answered with the current status. Problems with
// the system proxy or the recovery marker do not fail the start: they show as
// proxyStatus "error" with lastError.
boost::asio::awaitable<Result<AppStatus>> start_capture(AppState* state, shell::EventSink* sink);

// Stops the proxy (if any), restores a saved system proxy (if any) and clears
// the recovery marker after a successful restore.
boost::asio::awaitable<Result<AppStatus>> stop_capture(AppState* state, shell::EventSink* sink);

Result<AppStatus> get_app_status(AppState& state);

// Broadcasts "capture://status-changed".
void emit_status(shell::EventSink& sink, const AppStatus& status);

// Applies one event from the proxy: stores the session and announces the
// status and the session, or records an engine error in the status. Fails
// only on a poisoned lock ("lock sessions" / "lock status").
Status handle_proxy_event(shell::EventSink& sink, const AppEventState& state, proxy::ProxyEvent event);

// Applies the events in order until every sender is gone and the queue is empty.
boost::asio::awaitable<void> run_capture_event_loop(shell::EventSink* sink, AppEventState state,
                                                    proxy::EventReceiver events);

// The host the system proxy should point at: loopback for the wildcard addresses.
std::string system_proxy_host(const std::string& listen_address);

}  // namespace drovane::capture
