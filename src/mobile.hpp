#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/json/value.hpp>

#include "util/result.hpp"

namespace drovane {
struct AppState;
}

namespace drovane::mobile {

inline constexpr const char* no_lan_address_text =
    "无法自动检测局域网 IPv4 地址，请确认电脑已连接 Wi‑Fi/局域网，或在设置中手动填写可被手机访问的监听地址。";

// What a phone needs: the proxy host and port, and where to fetch the CA.
struct MobileSetupInfo {
    std::string host;
    std::uint16_t port = 0;
    std::string cert_url;

    boost::json::value to_json() const;
};

// The command: host from the listen address setting, or detected.
Result<MobileSetupInfo> get_mobile_setup_info(AppState& state);

// The local IPv4 address the system would use to reach the internet, found by
// connecting UDP sockets (which sends nothing).
Result<std::string> detect_mobile_host();

using HostDetector = std::function<Result<std::string>()>;

// The host a phone should use for this listen address; `detect` runs only
// for addresses a phone cannot reach (empty, any, loopback, link-local, broadcast).
Result<std::string> mobile_host_for(std::string_view listen_address, const HostDetector& detect);

// The detection's choice among the probed local addresses: unusable ones
// dropped, the first private one preferred, else the first left.
Result<std::string> choose_lan_address(const std::vector<boost::asio::ip::address_v4>& candidates);

// "http://HOST:PORT/cert", with an IPv6 host in brackets.
std::string cert_url_for(const std::string& host, std::uint16_t port);

}  // namespace drovane::mobile
