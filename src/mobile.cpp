/*
 * Works out the host, port and certificate URL a phone on the same network should use for the
 * proxy. get_mobile_setup_info reads the listen address and port under the settings lock.
 * mobile_host_for keeps a listen address a phone can reach and otherwise calls the detector.
 * detect_mobile_host gathers local addresses by routing UDP sockets toward two public resolvers,
 * and choose_lan_address picks among them. cert_url_for builds the certificate address from the
 * chosen host and port.
 */
#include "mobile.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/json.hpp>

#include "app_state.hpp"

namespace drovane::mobile {

namespace asio = boost::asio;
using asio::ip::address_v4;

boost::json::value MobileSetupInfo::to_json() const {
    return boost::json::object{{"host", host}, {"port", port}, {"certUrl", cert_url}};
}

namespace {

bool in_network(const address_v4& address, const char* network, unsigned prefix) {
    const auto mask = prefix == 0 ? 0u : ~0u << (32 - prefix);
    return (address.to_uint() & mask) == (asio::ip::make_address_v4(network).to_uint() & mask);
}

// Addresses a phone on the LAN can never reach us at.
bool unusable_for_phone(const address_v4& address) {
    return address.is_unspecified() || in_network(address, "127.0.0.0", 8) ||
           in_network(address, "169.254.0.0", 16) || address == address_v4::broadcast();
}

bool is_private(const address_v4& address) {
    return in_network(address, "10.0.0.0", 8) || in_network(address, "172.16.0.0", 12) ||
           in_network(address, "192.168.0.0", 16);
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view spaces = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(spaces);
    if (first == std::string_view::npos) return {};
    // The slice runs from the first to the last non-space character inclusive.
    return text.substr(first, text.find_last_not_of(spaces) - first + 1);
}

}  // namespace

Result<std::string> choose_lan_address(const std::vector<address_v4>& candidates) {
    std::vector<address_v4> usable;
    for (const auto& candidate : candidates) {
        if (!unusable_for_phone(candidate)) usable.push_back(candidate);
    }
    if (usable.empty()) return fail(no_lan_address_text);
    for (const auto& address : usable) {
        if (is_private(address)) return address.to_string();
    }
    return usable.front().to_string();
}

Result<std::string> detect_mobile_host() {
    asio::io_context io;
    std::vector<address_v4> candidates;
    for (const char* target : {"8.8.8.8", "1.1.1.1"}) {
        boost::system::error_code ec;
        asio::ip::udp::socket socket(io);
        // Any failure to open, bind, connect or read the local endpoint skips that target. If both
        // targets fail, the empty list ends in the no-address error.
        socket.open(asio::ip::udp::v4(), ec);
        if (!ec) socket.bind({address_v4::any(), 0}, ec);
        if (ec) continue;
        // Connecting a datagram socket only picks the route; nothing is sent.
        socket.connect({asio::ip::make_address_v4(target), 80}, ec);
        if (ec) continue;
        const auto local = socket.local_endpoint(ec);
        if (!ec && local.address().is_v4()) candidates.push_back(local.address().to_v4());
    }
    return choose_lan_address(candidates);
}

Result<std::string> mobile_host_for(std::string_view listen_address, const HostDetector& detect) {
    const std::string text(trim(listen_address));
    // A blank or all-whitespace setting means no address was chosen, so detection decides.
    if (text.empty()) return detect();
    boost::system::error_code ec;
    const auto v4 = asio::ip::make_address_v4(text, ec);
    if (!ec) {
        if (unusable_for_phone(v4)) return detect();
        return v4.to_string();
    }
    // A zone index ("%en0") is not part of an address a phone can use.
    if (text.find('%') == std::string::npos) {
        const auto v6 = asio::ip::make_address_v6(text, ec);
        if (!ec) {
            if (v6.is_unspecified() || v6.is_loopback()) return detect();
            return v6.to_string();  // RFC 5952 form
        }
    }
    // Text that parses as neither family, such as a host name or an address with a zone, is
    // returned trimmed but otherwise as typed.
    return text;
}

std::string cert_url_for(const std::string& host, std::uint16_t port) {
    const bool bracket = host.find(':') != std::string::npos && !host.starts_with('[');
    const std::string shown = bracket ? "[" + host + "]" : host;
    return "http://" + shown + ":" + std::to_string(port) + "/cert";
}

// The settings stay locked while detecting, so host and port come from one
// consistent record.
Result<MobileSetupInfo> get_mobile_setup_info(AppState& state) {
    auto settings = state.settings->lock();
    if (!settings) return fail(settings.error());
    auto host = mobile_host_for((*settings)->listen_address, detect_mobile_host);
    if (!host) return fail(host.error());
    const std::uint16_t port = (*settings)->port;
    return MobileSetupInfo{*host, port, cert_url_for(*host, port)};
}

}  // namespace drovane::mobile
