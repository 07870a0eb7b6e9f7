#pragma once

// Reading and changing the macOS proxy settings by running `networksetup`.
// Every run is awaited before the next starts; nothing is cached.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "system_proxy/networksetup.hpp"
#include "system_proxy/snapshot.hpp"
#include "util/result.hpp"

namespace drovane::system_proxy {

template <class T>
using Task = boost::asio::awaitable<T>;

Task<Result<std::vector<std::string>>> get_network_services();
Task<Result<ProxyState>> get_proxy_state(std::string service, ProxyKind kind);
Task<Result<MacosProxyServiceState>> snapshot_service_state(std::string service);
Task<Result<SystemProxySnapshot>> snapshot_system_proxy();

// Points the web and secure web proxy of every enabled service at host:port.
// A failure leaves the changes made before it in place.
Task<Status> set_system_proxy(std::string host, std::uint16_t port);

// Switching on: the snapshot of the settings before the switch, then the switch.
Task<Result<SystemProxySnapshot>> enable_system_proxy(std::string host, std::uint16_t port);

Task<Status> restore_system_proxy(SystemProxySnapshot snapshot);
Task<Status> restore_service_state(MacosProxyServiceState state);
// Best effort from the summary fields; every command's outcome is ignored.
Task<void> restore_service_from_compat_snapshot(std::string service, SystemProxySnapshot snapshot);

}  // namespace drovane::system_proxy
