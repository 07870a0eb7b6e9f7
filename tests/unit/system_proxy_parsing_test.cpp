/*
 * Checks the pure logic of the macOS system-proxy code. It parses the networksetup service list
 * and proxy-state output, splits server:port text, builds the summary server string, and builds
 * the argument lists passed to the tool. It also checks utf8_lossy's replacement of invalid UTF-8.
 * The parameterized tables name each case, so a failure reports the case name.
 */
#include <gtest/gtest.h>

#include "system_proxy/networksetup.hpp"
#include "util/json.hpp"
#include "util/tool_runner.hpp"

namespace drovane::system_proxy {
namespace {

struct ServicesCase {
    const char* name;
    const char* output;
    std::vector<std::string> services;
};

class NetworkServicesParsing : public testing::TestWithParam<ServicesCase> {};

// The first line is always dropped as a header. The remaining lines are trimmed of spaces, tabs
// and CR, and blank lines are skipped. A line that starts with * is a disabled service and is left
// out.
TEST_P(NetworkServicesParsing, KeepsEnabledServicesInOrder) {
    EXPECT_EQ(parse_network_services(GetParam().output), GetParam().services);
}

// The final lambda names each instance after its case's name field.
INSTANTIATE_TEST_SUITE_P(
    Outputs, NetworkServicesParsing,
    testing::Values(
        ServicesCase{"HeaderOnly", "An asterisk (*) denotes that a network service is disabled.\n", {}},
        ServicesCase{"Empty", "", {}},
        ServicesCase{"DisabledAndBlankSkipped",
                     "An asterisk (*) denotes that a network service is disabled.\n"
                     "Wi-Fi\n*Bluetooth PAN\n\n   \nThunderbolt Bridge\n",
                     {"Wi-Fi", "Thunderbolt Bridge"}},
        ServicesCase{"SpacesAroundNamesAndCrLf",
                     "header\r\n  Wi-Fi \r\n\tUSB 10/100 LAN\t\r\n",
                     {"Wi-Fi", "USB 10/100 LAN"}},
        // The header is dropped whatever it says; a star inside a name is kept.
        ServicesCase{"FirstLineAlwaysDropped", "Wi-Fi\nEthernet\nA*B", {"Ethernet", "A*B"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ProxyStateCase {
    const char* name;
    const char* output;
    ProxyState state;
};

class ProxyStateParsing : public testing::TestWithParam<ProxyStateCase> {};

// enabled is true only when "Enabled: Yes" appears. When it is off, the server and port are not
// reported even if the output lists them.
TEST_P(ProxyStateParsing, ReadsEnabledServerAndPort) {
    EXPECT_EQ(parse_proxy_state(GetParam().output), GetParam().state);
}

// The port is parsed strictly: a non-numeric value, 65536, or a trailing space gives no port,
// while a plus sign and leading zeros are accepted, so +0080 is 80. The server text is taken as
// written, even when empty or containing spaces. Only the first Server line counts, and CRLF
// endings are handled.
INSTANTIATE_TEST_SUITE_P(
    Outputs, ProxyStateParsing,
    testing::Values(
        ProxyStateCase{"Enabled", "Enabled: Yes\nServer: 127.0.0.1\nPort: 8899\nAuthenticated Proxy Enabled: 0\n",
                       {true, "127.0.0.1", 8899}},
        ProxyStateCase{"DisabledIgnoresServerAndPort", "Enabled: No\nServer: proxy.local\nPort: 3128\n",
                       {false, std::nullopt, std::nullopt}},
        ProxyStateCase{"NonNumericPort", "Enabled: Yes\nServer: proxy.local\nPort: abc\n",
                       {true, "proxy.local", std::nullopt}},
        ProxyStateCase{"PortOutOfRange", "Enabled: Yes\nServer: h\nPort: 65536\n", {true, "h", std::nullopt}},
        ProxyStateCase{"PlusSignAndLeadingZeros", "Enabled: Yes\nServer: h\nPort: +0080\n", {true, "h", 80}},
        ProxyStateCase{"EmptyServerNothingTrimmed", "Enabled: Yes\nServer: \nPort: 1 \n", {true, "", std::nullopt}},
        ProxyStateCase{"FirstServerLineWins", "Enabled: Yes\r\nServer: a b\r\nServer: c\r\nPort: 1\r\n",
                       {true, "a b", 1}},
        ProxyStateCase{"NoServerOrPortLines", "Enabled: Yes\n", {true, std::nullopt, std::nullopt}},
        // Case-sensitive and found anywhere, as the tool's wording is fixed.
        ProxyStateCase{"LowerCaseYesIsOff", "Enabled: yes\nServer: h\nPort: 1\n", {false, std::nullopt, std::nullopt}},
        ProxyStateCase{"Garbage", "** Error: unknown service", {false, std::nullopt, std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

// The split is at the last colon, so an unbracketed IPv6 host such as ::1 keeps its own colons. A
// missing or empty port, one above 65535, any sign other than a single plus, or a space makes the
// whole parse return nullopt.
TEST(ServerPort, SplitsAtLastColon) {
    using Pair = std::pair<std::string, std::uint16_t>;
    EXPECT_EQ(parse_server_port("10.0.0.5:3128"), Pair("10.0.0.5", 3128));
    EXPECT_EQ(parse_server_port("::1:8080"), Pair("::1", 8080));
    // An empty host is accepted as long as the port is valid.
    EXPECT_EQ(parse_server_port(":80"), Pair("", 80));
    EXPECT_EQ(parse_server_port("h:+1"), Pair("h", 1));
    for (const char* bad : {"10.0.0.5", "host:", "host:70000", "host:-1", "host:8o", "host: 80", "h:++1"}) {
        EXPECT_EQ(parse_server_port(bad), std::nullopt) << bad;
    }
}

// A port without a host gives nullopt, while a host without a port gives the host alone.
TEST(SummaryServer, HostAndPortHostAloneOrNothing) {
    EXPECT_EQ(summary_server("127.0.0.1", 8899), "127.0.0.1:8899");
    EXPECT_EQ(summary_server("proxy.local", std::nullopt), "proxy.local");
    EXPECT_EQ(summary_server(std::nullopt, 8899), std::nullopt);
}

// The first two set commands are the web and secure web variants for the same service, host and
// port, with the port as decimal text. A service name with spaces stays a single argument.
TEST(Commands, ArgumentListsForTheTool) {
    const auto set = macos_set_proxy_commands("Wi-Fi", "127.0.0.1", 8899);
    EXPECT_EQ(set[0], (ProxyCommand{"networksetup", "-setwebproxy", "Wi-Fi", "127.0.0.1", "8899"}));
    EXPECT_EQ(set[1], (ProxyCommand{"networksetup", "-setsecurewebproxy", "Wi-Fi", "127.0.0.1", "8899"}));
    EXPECT_EQ(proxy_off_command("USB LAN", ProxyKind::secure_web),
              (ProxyCommand{"networksetup", "-setsecurewebproxystate", "USB LAN", "off"}));
    EXPECT_EQ(get_proxy_command("Wi-Fi", ProxyKind::web), (ProxyCommand{"networksetup", "-getwebproxy", "Wi-Fi"}));
    EXPECT_EQ(list_services_command(), (ProxyCommand{"networksetup", "-listallnetworkservices"}));
}

// Valid multibyte text passes through unchanged. Each invalid stretch becomes one three-byte
// replacement sequence.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    EXPECT_EQ(util::utf8_lossy("Wi-Fi \xE6\x97\xA0\xE7\xBA\xBF"), "Wi-Fi \xE6\x97\xA0\xE7\xBA\xBF");
    EXPECT_EQ(util::utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    // A truncated three-byte sequence is one replacement, not two.
    EXPECT_EQ(util::utf8_lossy("a\xE2\x82" "b"), "a\xEF\xBF\xBD" "b");
    // A surrogate's lead cannot continue with A0: each byte stands alone.
    EXPECT_EQ(util::utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    // A truncated four-byte sequence at the end of the input is likewise a single replacement.
    EXPECT_EQ(util::utf8_lossy("\xF0\x9F\x98"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace drovane::system_proxy
