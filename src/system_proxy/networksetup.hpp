#pragma once

// The language of macOS's `networksetup`: the argument lists we run and the
// reading of what it prints. Pure functions; platform.* runs them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system_proxy/snapshot.hpp"

namespace drovane::system_proxy {

enum class ProxyKind { web, secure_web };

// "web" or "secureweb": the word inside the tool's option names.
std::string_view kind_name(ProxyKind kind);

// The program name first, then its arguments, each passed separately.
using ProxyCommand = std::vector<std::string>;

ProxyCommand list_services_command();
ProxyCommand get_proxy_command(std::string_view service, ProxyKind kind);
ProxyCommand set_proxy_command(std::string_view service, ProxyKind kind, std::string_view host, std::uint16_t port);
ProxyCommand proxy_off_command(std::string_view service, ProxyKind kind);

// The web proxy command, then the secure web proxy command.
std::array<ProxyCommand, 2> macos_set_proxy_commands(std::string_view service, std::string_view host,
                                                     std::uint16_t port);

// The enabled services of "-listallnetworkservices": the header line is
// dropped, names are trimmed, disabled ones (marked "*") and blank lines skipped.
std::vector<std::string> parse_network_services(std::string_view output);

// The output of "-getwebproxy" / "-getsecurewebproxy".
ProxyState parse_proxy_state(std::string_view output);

// A decimal u16 with an optional leading "+"; anything else is absent.
std::optional<std::uint16_t> parse_port(std::string_view text);

// "host:port" split at the last ":" (so "::1:8080" is host "::1").
std::optional<std::pair<std::string, std::uint16_t>> parse_server_port(std::string_view text);

// "host:port", or the host alone without a port; absent without a host.
std::optional<std::string> summary_server(const std::optional<std::string>& host,
                                          std::optional<std::uint16_t> port);

}  // namespace drovane::system_proxy
