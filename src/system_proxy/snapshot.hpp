/*
 * Plain value types for proxy settings, with JSON conversion and member-wise equality through
 * defaulted ==. SystemProxySnapshot carries summary fields plus one MacosProxyServiceState per
 * service, and it is the value the recovery marker stores.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "util/result.hpp"

namespace drovane::system_proxy {

// One proxy kind ("web" or "secureweb") of one network service.
struct ProxyState {
    bool enabled = false;
    std::optional<std::string> server;
    std::optional<std::uint16_t> port;
    bool operator==(const ProxyState&) const = default;
};

// Each of http and https has an enabled flag and an optional server and port; nullopt values are
// written as JSON null and read back as nullopt.
struct MacosProxyServiceState {
    std::string service_name;
    bool http_enabled = false;
    std::optional<std::string> http_server;
    std::optional<std::uint16_t> http_port;
    bool https_enabled = false;
    std::optional<std::string> https_server;
    std::optional<std::uint16_t> https_port;

    boost::json::value to_json() const;
    static Result<MacosProxyServiceState> from_json(const boost::json::value& value);
    bool operator==(const MacosProxyServiceState&) const = default;
};

struct SystemProxySnapshot {
    bool http_enabled = false;
    std::optional<std::string> http_server;
    bool https_enabled = false;
    std::optional<std::string> https_server;
    std::optional<std::uint32_t> windows_raw_proxy_enable;
    std::optional<std::string> windows_raw_proxy_server;
    // Order is kept through to_json and from_json and takes part in ==.
    std::vector<MacosProxyServiceState> macos_services;

    boost::json::value to_json() const;
    static Result<SystemProxySnapshot> from_json(const boost::json::value& value);
    bool operator==(const SystemProxySnapshot&) const = default;
};

}  // namespace drovane::system_proxy
