/*
 * Builds networksetup argument lists and parses the tool's text output, without running any
 * process itself. Each command is a vector beginning with the program name. Option names are
 * formed by placing "web" or "secureweb" between a prefix and a suffix, as "-set" + "secureweb" +
 * "proxystate". Parsing splits the output into line views without copying, then reads service
 * names, or the Enabled, Server and Port fields, from them.
 */
#include "system_proxy/networksetup.hpp"

#include <charconv>

namespace drovane::system_proxy {

namespace {

constexpr std::string_view program = "networksetup";

// ("-get", secure_web, "proxy") gives "-getsecurewebproxy".
std::string option(std::string_view prefix, ProxyKind kind, std::string_view suffix) {
    return std::string(prefix) + std::string(kind_name(kind)) + std::string(suffix);
}

// Lines split at line feeds, a carriage return before the feed dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The lines are views into `text`, so the caller's string must outlive the vector.
    std::vector<std::string_view> lines;
    // A trailing line feed ends the loop without adding an empty last line; "a\r\nb" gives "a" and
    // "b", while "a\n\nb" keeps the empty middle line.
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(space);
    // Input made only of whitespace gives an empty view.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(space);
    // `last` always exists once `first` does, so the length is at least one.
    return text.substr(first, last - first + 1);
}

// The rest of the first line that begins with `prefix`.
std::optional<std::string_view> first_line_value(const std::vector<std::string_view>& lines,
                                                 std::string_view prefix) {
    for (const auto line : lines) {
        // Only a prefix at the very start of a line counts, and the value is returned untrimmed;
        // "Port: 8080" gives "8080".
        if (line.starts_with(prefix)) return line.substr(prefix.size());
    }
    return std::nullopt;
}

}  // namespace

// Any kind other than web maps to secureweb.
std::string_view kind_name(ProxyKind kind) { return kind == ProxyKind::web ? "web" : "secureweb"; }

ProxyCommand list_services_command() { return {std::string(program), "-listallnetworkservices"}; }

ProxyCommand get_proxy_command(std::string_view service, ProxyKind kind) {
    return {std::string(program), option("-get", kind, "proxy"), std::string(service)};
}

ProxyCommand set_proxy_command(std::string_view service, ProxyKind kind, std::string_view host, std::uint16_t port) {
    // The port is written in decimal; the service and host are single arguments, so spaces in a
    // service name need no quoting.
    return {std::string(program), option("-set", kind, "proxy"), std::string(service), std::string(host),
            std::to_string(port)};
}

ProxyCommand proxy_off_command(std::string_view service, ProxyKind kind) {
    // Builds, for example, networksetup -setwebproxystate <service> off.
    return {std::string(program), option("-set", kind, "proxystate"), std::string(service), "off"};
}

std::array<ProxyCommand, 2> macos_set_proxy_commands(std::string_view service, std::string_view host,
                                                     std::uint16_t port) {
    return {set_proxy_command(service, ProxyKind::web, host, port),
            set_proxy_command(service, ProxyKind::secure_web, host, port)};
}

std::vector<std::string> parse_network_services(std::string_view output) {
    auto lines = split_lines(output);
    std::vector<std::string> services;
    // The first line is the tool's explanation of the "*" mark.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto name = trim(lines[i]);
        // Empty lines and disabled services are skipped; output holding only the header line, or
        // nothing at all, gives an empty list.
        if (name.empty() || name.starts_with('*')) continue;
        services.emplace_back(name);
    }
    return services;
}

ProxyState parse_proxy_state(std::string_view output) {
    // "Enabled: Yes" is searched anywhere in the output; without it the default state is returned,
    // with no server or port read.
    if (output.find("Enabled: Yes") == std::string_view::npos) return ProxyState{};
    const auto lines = split_lines(output);
    ProxyState state;
    state.enabled = true;
    if (const auto server = first_line_value(lines, "Server: ")) state.server = std::string(*server);
    // A Port line that is not a plain number leaves the port absent instead of failing the whole
    // parse.
    if (const auto port = first_line_value(lines, "Port: ")) state.port = parse_port(*port);
    return state;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    // from_chars accepts no sign for unsigned types, so the optional "+" is stripped here; "-1",
    // "", values over 65535, and "8080 " (not fully consumed) all give nothing.
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return port;
}

std::optional<std::pair<std::string, std::uint16_t>> parse_server_port(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto port = parse_port(text.substr(colon + 1));
    if (!port) return std::nullopt;
    return std::pair{std::string(text.substr(0, colon)), *port};
}

std::optional<std::string> summary_server(const std::optional<std::string>& host,
                                          std::optional<std::uint16_t> port) {
    if (!host) return std::nullopt;
    // With a port, the result has the "host:port" form that parse_server_port reads back.
    if (!port) return *host;
    return *host + ":" + std::to_string(*port);
}

}  // namespace drovane::system_proxy
