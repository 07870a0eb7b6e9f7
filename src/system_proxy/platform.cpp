/*
 * Drives networksetup through util::run_tool to read, change and restore the web and secure web
 * proxy of every network service. A read lists the services, reads both kinds for each one, and
 * builds a SystemProxySnapshot. That snapshot holds each service's state plus a summary taken from
 * the first service. enable_system_proxy takes the snapshot before setting the proxy on every
 * service and returns it, so restore_system_proxy can later put each service back. A snapshot with
 * no per-service entries is restored from its summary fields instead, best effort and without
 * reporting failures.
 */
#include "system_proxy/platform.hpp"

#include "util/tool_runner.hpp"

namespace drovane::system_proxy {

namespace {

using util::ToolOutput;
using util::ToolStdio;

// Splits the command into program and arguments; the command must not be empty, because front() is
// taken unchecked.
Task<Result<ToolOutput>> run(ProxyCommand command, ToolStdio stdio) {
    std::string program = std::move(command.front());
    command.erase(command.begin());
    auto output = co_await util::run_tool(std::move(program), std::move(command), stdio);
    co_return output;
}

// The user-facing name of a kind in restore messages.
std::string_view restore_label(ProxyKind kind) { return kind == ProxyKind::web ? "HTTP" : "HTTPS"; }

// Puts one kind of one service back as it was recorded.
Task<Status> restore_kind(std::string service, ProxyKind kind, bool enabled, std::optional<std::string> server,
                          std::optional<std::uint16_t> port) {
    // The label is "HTTP" or "HTTPS", giving messages such as "HTTPS proxy enabled but no server
    // for service Ethernet".
    const std::string label(restore_label(kind));
    if (!enabled) {
        // Switching off is best effort: the setting it undoes may never have been made.
        auto ignored = co_await run(proxy_off_command(service, kind), ToolStdio::inherit);
        (void)ignored;
        co_return Status{};
    }
    // A recorded enabled state that lacks its server or port cannot be replayed and fails the
    // restore, whereas the summary path skips such a kind.
    if (!server) co_return fail(label + " proxy enabled but no server for service " + service);
    if (!port) co_return fail(label + " proxy enabled but no port for service " + service);
    auto ran = co_await run(set_proxy_command(service, kind, *server, *port), ToolStdio::inherit);
    // Two failures are told apart: a tool that could not run reports its error text, while a run
    // without success reports only the service.
    if (!ran) co_return fail("Failed to set " + label + " proxy for " + service + ": " + ran.error());
    if (!ran->success()) co_return fail("Failed to set " + label + " proxy for " + service);
    co_return Status{};
}

Task<void> restore_kind_from_summary(std::string service, ProxyKind kind, bool enabled,
                                     std::optional<std::string> server) {
    // Follows restore_kind but returns nothing, so every failure here is dropped.
    if (!enabled) {
        auto ignored = co_await run(proxy_off_command(service, kind), ToolStdio::inherit);
        (void)ignored;
        co_return;
    }
    // The summary holds "host:port" as built by summary_server; a server without a parsable
    // ":port", such as a bare "proxy", leaves the kind untouched.
    const auto host_port = server ? parse_server_port(*server) : std::nullopt;
    if (!host_port) co_return;
    auto ignored = co_await run(set_proxy_command(service, kind, host_port->first, host_port->second),
                                ToolStdio::inherit);
    (void)ignored;
}

}  // namespace

// Only a failure to run fails here; the printed output is parsed whatever the exit status.
Task<Result<std::vector<std::string>>> get_network_services() {
    auto ran = co_await run(list_services_command(), ToolStdio::capture);
    if (!ran) co_return fail("Failed to list network services: " + ran.error());
    co_return parse_network_services(ran->stdout_text);
}

Task<Result<ProxyState>> get_proxy_state(std::string service, ProxyKind kind) {
    auto ran = co_await run(get_proxy_command(service, kind), ToolStdio::capture);
    if (!ran) {
        co_return fail("Failed to get " + std::string(kind_name(kind)) + " proxy for " + service + ": " +
                       ran.error());
    }
    co_return parse_proxy_state(ran->stdout_text);
}

Task<Result<MacosProxyServiceState>> snapshot_service_state(std::string service) {
    // The two kinds are read one after the other; either failing fails the service, with an error
    // such as "Failed to get secureweb proxy for Ethernet: ...".
    auto web = co_await get_proxy_state(service, ProxyKind::web);
    if (!web) co_return fail(web.error());
    auto secure_web = co_await get_proxy_state(service, ProxyKind::secure_web);
    if (!secure_web) co_return fail(secure_web.error());
    // The web kind fills the http_* fields and the secure web kind fills the https_* fields.
    co_return MacosProxyServiceState{
        .service_name = std::move(service),
        .http_enabled = web->enabled,
        .http_server = std::move(web->server),
        .http_port = web->port,
        .https_enabled = secure_web->enabled,
        .https_server = std::move(secure_web->server),
        .https_port = secure_web->port,
    };
}

Task<Result<SystemProxySnapshot>> snapshot_system_proxy() {
    auto services = co_await get_network_services();
    if (!services) co_return fail(services.error());

    SystemProxySnapshot snapshot;
    // Services are read in listed order, with their names moved out; one failing service fails the
    // whole snapshot.
    for (auto& name : *services) {
        auto state = co_await snapshot_service_state(std::move(name));
        if (!state) co_return fail(state.error());
        snapshot.macos_services.push_back(std::move(*state));
    }
    // The summary copies only the first service, so a first web proxy at "proxy" port 8080 gives
    // http_server "proxy:8080"; with no services the defaults stay.
    if (!snapshot.macos_services.empty()) {
        const auto& first = snapshot.macos_services.front();
        snapshot.http_enabled = first.http_enabled;
        snapshot.http_server = summary_server(first.http_server, first.http_port);
        snapshot.https_enabled = first.https_enabled;
        snapshot.https_server = summary_server(first.https_server, first.https_port);
    }
    co_return snapshot;
}

Task<Status> set_system_proxy(std::string host, std::uint16_t port) {
    // Listed afresh: the services may have changed since the snapshot.
    auto services = co_await get_network_services();
    if (!services) co_return fail(services.error());
    // Each service gets the web command and then the secure web one; the first failure stops the
    // loop, and services handled before it stay changed.
    for (const auto& service : *services) {
        auto commands = macos_set_proxy_commands(service, host, port);
        for (auto& command : commands) {
            auto ran = co_await run(std::move(command), ToolStdio::inherit);
            if (!ran) co_return fail("Failed to set proxy: " + ran.error());
            if (!ran->success()) co_return fail("Failed to set proxy for " + service);
        }
    }
    co_return Status{};
}

Task<Result<SystemProxySnapshot>> enable_system_proxy(std::string host, std::uint16_t port) {
    // The snapshot is taken before anything changes, so if it fails nothing is set.
    auto snapshot = co_await snapshot_system_proxy();
    if (!snapshot) co_return fail(snapshot.error());
    auto switched = co_await set_system_proxy(std::move(host), port);
    if (!switched) co_return fail(switched.error());
    // On success the caller gets the pre-change snapshot to hand to restore_system_proxy later.
    co_return snapshot;
}

Task<Status> restore_system_proxy(SystemProxySnapshot snapshot) {
    if (!snapshot.macos_services.empty()) {
        for (auto& state : snapshot.macos_services) {
            // Services are restored in snapshot order; the first failure is returned, and the
            // services after it are left as they are.
            auto restored = co_await restore_service_state(std::move(state));
            if (!restored) co_return restored;
        }
        co_return Status{};
    }
    // A snapshot without service entries: apply its summary to every service.
    auto services = co_await get_network_services();
    if (!services) co_return fail(services.error());
    for (auto& service : *services) {
        // Each service's outcome is ignored, so this path succeeds whenever the listing worked.
        co_await restore_service_from_compat_snapshot(std::move(service), snapshot);
    }
    co_return Status{};
}

Task<Status> restore_service_state(MacosProxyServiceState state) {
    // Web is restored first; a web failure returns before secure web is touched.
    auto web = co_await restore_kind(state.service_name, ProxyKind::web, state.http_enabled,
                                     state.http_server, state.http_port);
    if (!web) co_return web;
    auto secure_web = co_await restore_kind(state.service_name, ProxyKind::secure_web, state.https_enabled,
                                            state.https_server, state.https_port);
    co_return secure_web;
}

Task<void> restore_service_from_compat_snapshot(std::string service, SystemProxySnapshot snapshot) {
    // The service and snapshot are taken by value, so they stay alive across both awaits of this
    // coroutine.
    co_await restore_kind_from_summary(service, ProxyKind::web, snapshot.http_enabled, snapshot.http_server);
    co_await restore_kind_from_summary(service, ProxyKind::secure_web, snapshot.https_enabled,
                                       snapshot.https_server);
}

}  // namespace drovane::system_proxy
