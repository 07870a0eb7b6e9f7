// The system-proxy operations against the networksetup fake on PATH.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <fstream>
#include <sstream>

#include "system_proxy/platform.hpp"
#include "util/runtime.hpp"

namespace drovane::system_proxy {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

using Lines = std::vector<std::string>;

// Fixture that puts the fake networksetup first on PATH and gives each test a fresh temporary
// directory for the fake's state file and call log, so no test sees another's services or calls.
class SystemProxyFake : public testing::Test {
protected:
    // mkdtemp fills in the trailing XXXXXX inside the buffer, so the rewritten pattern is the real
    // directory name. Both failure variables are cleared so that a fail_on from an earlier test
    // cannot make this one's calls fail.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "drovane-sysproxy-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // getenv returns null when PATH is unset, so an empty string is kept instead; TearDown
        // writes this value back.
        original_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (std::string(DROVANE_FAKES_DIR) + ":" + original_path_).c_str(), 1);
        ::setenv("DROVANE_FAKE_NETWORKSETUP_STATE", (dir_ / "state").c_str(), 1);
        ::setenv("DROVANE_FAKE_NETWORKSETUP_LOG", (dir_ / "log").c_str(), 1);
        ::unsetenv("DROVANE_FAKE_NETWORKSETUP_FAIL");
        ::unsetenv("DROVANE_FAKE_NETWORKSETUP_FAIL_STATUS");
    }

    // Stops the runtime before PATH is put back and the directory holding the fake's state and log
    // is deleted.
    void TearDown() override {
        runtime_.shutdown();
        ::setenv("PATH", original_path_.c_str(), 1);
        fs::remove_all(dir_);
    }

    // Runs one coroutine on the fixture's runtime and blocks the test thread until it finishes;
    // get() rethrows anything the coroutine threw.
    template <class T>
    T run(asio::awaitable<T> task) {
        return asio::co_spawn(runtime_.executor(), std::move(task), asio::use_future).get();
    }

    // One record per line, fields separated by " | " here for readability.
    void write_state(const Lines& records) {
        // Each record becomes one line of the state file, with every " | " turned into a tab.
        std::ofstream out(dir_ / "state", std::ios::binary);
        for (std::string_view rest : records) {
            // For example "proxy | web | Wi-Fi | Yes | proxy.local | 3128" is written as proxy,
            // web, Wi-Fi, Yes, proxy.local and 3128 joined by tabs. The text after the last
            // separator is written by the line after the loop.
            for (auto at = rest.find(" | "); at != std::string_view::npos; at = rest.find(" | ")) {
                out << rest.substr(0, at) << '\t';
                rest.remove_prefix(at + 3);
            }
            out << rest << '\n';
        }
    }

    // The fake's calls, arguments joined by spaces; read and forgotten.
    Lines take_log() {
        // If the fake made no calls there is no log file; the stream then fails at once and the
        // result is an empty list.
        Lines calls;
        std::ifstream in(dir_ / "log");
        for (std::string line; std::getline(in, line);) {
            std::replace(line.begin(), line.end(), '\t', ' ');
            calls.push_back(line);
        }
        // Deleting the log means the next take_log returns only the calls made after this one.
        fs::remove(dir_ / "log");
        return calls;
    }

    // Tells the fake which calls to fail and with what exit status, using entries such as
    // "-setsecurewebproxy:Ethernet" or "*" as in the tests below.
    static void fail_on(const std::string& entries, int status = 1) {
        ::setenv("DROVANE_FAKE_NETWORKSETUP_FAIL", entries.c_str(), 1);
        ::setenv("DROVANE_FAKE_NETWORKSETUP_FAIL_STATUS", std::to_string(status).c_str(), 1);
    }

    // Wi-Fi with a web proxy of its own, a disabled service, and a plain one.
    void write_three_services() {
        // The disabled Bluetooth PAN service lets the tests check that disabled services are
        // skipped.
        write_state({"service | Wi-Fi", "service | Bluetooth PAN | disabled", "service | USB LAN",
                      "proxy | web | Wi-Fi | Yes | proxy.local | 3128"});
    }

    // Builds a per-service state with fields in aggregate order: name, then enabled, server and
    // port for HTTP, then the same three for HTTPS.
    static MacosProxyServiceState service(std::string name, bool http, std::optional<std::string> http_server,
                                          std::optional<std::uint16_t> http_port, bool https,
                                          std::optional<std::string> https_server,
                                          std::optional<std::uint16_t> https_port) {
        return {std::move(name), http, std::move(http_server), http_port, https, std::move(https_server), https_port};
    }

    util::Runtime runtime_;
    fs::path dir_;
    std::string original_path_;
};

// Only the two enabled services are read, each with a web and a secure-web query after the single
// listing. The summary fields come from Wi-Fi, with host and port joined as "proxy.local:3128".
TEST_F(SystemProxyFake, SnapshotReadsEveryEnabledServiceInOrder) {
    write_three_services();
    auto snapshot = run(snapshot_system_proxy());
    ASSERT_TRUE(snapshot) << snapshot.error();

    const SystemProxySnapshot expected{
        .http_enabled = true,
        .http_server = "proxy.local:3128",
        .https_enabled = false,
        .https_server = std::nullopt,
        .windows_raw_proxy_enable = std::nullopt,
        .windows_raw_proxy_server = std::nullopt,
        .macos_services = {service("Wi-Fi", true, "proxy.local", 3128, false, std::nullopt, std::nullopt),
                           service("USB LAN", false, std::nullopt, std::nullopt, false, std::nullopt, std::nullopt)},
    };
    EXPECT_EQ(*snapshot, expected);
    EXPECT_EQ(take_log(), (Lines{"-listallnetworkservices", "-getwebproxy Wi-Fi", "-getsecurewebproxy Wi-Fi",
                                 "-getwebproxy USB LAN", "-getsecurewebproxy USB LAN"}));
}

// enable_system_proxy returns the state from before the change, so it must equal the earlier
// snapshot.
TEST_F(SystemProxyFake, SwitchingOnThenRestoringPutsEverythingBack) {
    write_three_services();
    auto before = run(snapshot_system_proxy());
    ASSERT_TRUE(before);
    take_log();

    auto snapshot = run(enable_system_proxy("127.0.0.1", 8899));
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(*snapshot, *before);
    const Lines calls = take_log();
    // The ten calls are five reads (one listing and two queries for each of two services), then
    // one listing and four set calls. Only the last five are compared.
    ASSERT_EQ(calls.size(), 5u + 1u + 4u);
    EXPECT_EQ(Lines(calls.begin() + 5, calls.end()),
              (Lines{"-listallnetworkservices", "-setwebproxy Wi-Fi 127.0.0.1 8899",
                     "-setsecurewebproxy Wi-Fi 127.0.0.1 8899", "-setwebproxy USB LAN 127.0.0.1 8899",
                     "-setsecurewebproxy USB LAN 127.0.0.1 8899"}));
    auto switched = run(snapshot_system_proxy());
    for (const auto& state : switched->macos_services) {
        EXPECT_EQ(state, service(state.service_name, true, "127.0.0.1", 8899, true, "127.0.0.1", 8899));
    }
    take_log();

    auto restored = run(restore_system_proxy(*snapshot));
    ASSERT_TRUE(restored) << restored.error();
    // Wi-Fi gets its own web proxy back and its secure proxy switched off. USB LAN had nothing
    // enabled, so both of its proxies are only switched off.
    EXPECT_EQ(take_log(), (Lines{"-setwebproxy Wi-Fi proxy.local 3128", "-setsecurewebproxystate Wi-Fi off",
                                 "-setwebproxystate USB LAN off", "-setsecurewebproxystate USB LAN off"}));
    EXPECT_EQ(*run(snapshot_system_proxy()), *before);
}

// Nothing is rolled back: Wi-Fi keeps both proxies, and Ethernet keeps the web proxy that was set
// before its secure-web call failed.
TEST_F(SystemProxyFake, FailingSecondServiceKeepsEarlierChanges) {
    write_state({"service | Wi-Fi", "service | Ethernet"});
    fail_on("-setsecurewebproxy:Ethernet");

    auto snapshot = run(enable_system_proxy("127.0.0.1", 8899));
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error(), "Failed to set proxy for Ethernet");

    ::unsetenv("DROVANE_FAKE_NETWORKSETUP_FAIL");
    auto now = run(snapshot_system_proxy());
    ASSERT_TRUE(now);
    EXPECT_EQ(now->macos_services,
              (std::vector{service("Wi-Fi", true, "127.0.0.1", 8899, true, "127.0.0.1", 8899),
                           service("Ethernet", true, "127.0.0.1", 8899, false, std::nullopt, std::nullopt)}));
}

// The expected calls show the order of the checks. An enabled HTTP entry is validated before any
// call is made. When HTTP is disabled, its "off" call is made before the HTTPS entry is checked. A
// complete HTTP entry is applied before a missing HTTPS port is reported.
TEST_F(SystemProxyFake, IncompleteEntriesFailBeforeTouchingWhatFollows) {
    write_state({"service | Wi-Fi"});
    struct Case {
        MacosProxyServiceState state;
        std::string error;
        Lines calls;
    };
    const std::vector<Case> cases{
        {service("Wi-Fi", true, "proxy.local", std::nullopt, true, "proxy.local", 443),
         "HTTP proxy enabled but no port for service Wi-Fi",
         {}},
        {service("Wi-Fi", true, std::nullopt, 3128, false, std::nullopt, std::nullopt),
         "HTTP proxy enabled but no server for service Wi-Fi",
         {}},
        {service("Wi-Fi", false, std::nullopt, std::nullopt, true, std::nullopt, 443),
         "HTTPS proxy enabled but no server for service Wi-Fi",
         {"-setwebproxystate Wi-Fi off"}},
        {service("Wi-Fi", true, "h", 1, true, "h", std::nullopt),
         "HTTPS proxy enabled but no port for service Wi-Fi",
         {"-setwebproxy Wi-Fi h 1"}},
    };
    for (const auto& c : cases) {
        auto restored = run(restore_service_state(c.state));
        ASSERT_FALSE(restored);
        EXPECT_EQ(restored.error(), c.error);
        EXPECT_EQ(take_log(), c.calls) << c.error;
    }
}

// Every call fails with status 5, yet the restore succeeds and both "off" calls are still made.
// The HTTP server "h" is ignored because HTTP is disabled.
TEST_F(SystemProxyFake, SwitchingOffIsBestEffort) {
    write_state({"service | Wi-Fi"});
    fail_on("*", 5);
    auto restored = run(restore_service_state(service("Wi-Fi", false, "h", 1, false, std::nullopt, std::nullopt)));
    EXPECT_TRUE(restored);
    EXPECT_EQ(take_log(), (Lines{"-setwebproxystate Wi-Fi off", "-setsecurewebproxystate Wi-Fi off"}));
}

// Ethernet's web-proxy call fails with status 3. The error names Ethernet, and USB LAN is never
// touched.
TEST_F(SystemProxyFake, RestoreStopsAtTheFirstFailingService) {
    write_state({"service | Wi-Fi", "service | Ethernet", "service | USB LAN"});
    fail_on("-setwebproxy:Ethernet", 3);
    SystemProxySnapshot snapshot;
    snapshot.macos_services = {service("Wi-Fi", true, "a", 1, false, std::nullopt, std::nullopt),
                               service("Ethernet", true, "b", 2, false, std::nullopt, std::nullopt),
                               service("USB LAN", true, "c", 3, false, std::nullopt, std::nullopt)};
    auto restored = run(restore_system_proxy(snapshot));
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error(), "Failed to set HTTP proxy for Ethernet");
    EXPECT_EQ(take_log(), (Lines{"-setwebproxy Wi-Fi a 1", "-setsecurewebproxystate Wi-Fi off",
                                 "-setwebproxy Ethernet b 2"}));
}

TEST_F(SystemProxyFake, SnapshotWithoutEntriesRestoresFromTheSummary) {
    write_state({"service | Wi-Fi", "service | Off | disabled", "service | Ethernet"});
    SystemProxySnapshot snapshot;
    snapshot.http_enabled = true;
    snapshot.http_server = "10.0.0.5:3128";
    snapshot.https_enabled = true;
    snapshot.https_server = "no-port.example";
    fail_on("-setwebproxy:Wi-Fi");

    auto restored = run(restore_system_proxy(snapshot));
    EXPECT_TRUE(restored);
    EXPECT_EQ(take_log(), (Lines{"-listallnetworkservices", "-setwebproxy Wi-Fi 10.0.0.5 3128",
                                 "-setwebproxy Ethernet 10.0.0.5 3128"}));

    // With both summary flags off, each enabled service gets both "off" calls.
    snapshot.http_enabled = false;
    snapshot.https_enabled = false;
    EXPECT_TRUE(run(restore_system_proxy(snapshot)));
    EXPECT_EQ(take_log(), (Lines{"-listallnetworkservices", "-setwebproxystate Wi-Fi off",
                                 "-setsecurewebproxystate Wi-Fi off", "-setwebproxystate Ethernet off",
                                 "-setsecurewebproxystate Ethernet off"}));
}

// What a user sees on a machine without the tool.
TEST_F(SystemProxyFake, ToolMissingFromPath) {
    // PATH holds only an empty directory, so starting networksetup fails, and each operation puts
    // that cause after its own prefix.
    const fs::path empty = dir_ / "empty-bin";
    fs::create_directory(empty);
    ::setenv("PATH", empty.c_str(), 1);
    const std::string cause = "No such file or directory (networksetup is not on PATH)";

    EXPECT_EQ(run(get_network_services()).error(), "Failed to list network services: " + cause);
    EXPECT_EQ(run(enable_system_proxy("127.0.0.1", 8899)).error(), "Failed to list network services: " + cause);
    EXPECT_EQ(run(set_system_proxy("127.0.0.1", 8899)).error(), "Failed to list network services: " + cause);
    // An empty snapshot falls back to listing services, so it fails there. The snapshot below
    // skips listing, and its best-effort HTTP "off" failure is ignored, so the first error
    // reported comes from the HTTPS set.
    EXPECT_EQ(run(restore_system_proxy(SystemProxySnapshot{})).error(), "Failed to list network services: " + cause);
    EXPECT_EQ(run(get_proxy_state("Wi-Fi", ProxyKind::secure_web)).error(),
              "Failed to get secureweb proxy for Wi-Fi: " + cause);

    SystemProxySnapshot snapshot;
    snapshot.macos_services = {service("Wi-Fi", false, std::nullopt, std::nullopt, true, "h", 443)};
    EXPECT_EQ(run(restore_system_proxy(snapshot)).error(), "Failed to set HTTPS proxy for Wi-Fi: " + cause);
}

// The first name holds a valid two-byte é and a lone 0xFF byte. The other 3000 records add about
// 180 KB of output, all of which must be read.
TEST_F(SystemProxyFake, ReadsLongAndInvalidUtf8Output) {
    Lines records{"service | Caf\xC3\xA9 \xFF"};
    for (int i = 0; i < 3000; ++i) records.push_back("service | Service number " + std::to_string(i) + std::string(40, 'x'));
    write_state(records);

    auto services = run(get_network_services());
    ASSERT_TRUE(services) << services.error();
    ASSERT_EQ(services->size(), 3001u);
    // The invalid byte comes back as U+FFFD (EF BF BD), while the valid é is kept as it is.
    EXPECT_EQ(services->front(), "Caf\xC3\xA9 \xEF\xBF\xBD");
    EXPECT_EQ(services->back(), "Service number 2999" + std::string(40, 'x'));
}

// All 16 snapshots are started before any result is awaited, so their child processes overlap. Odd
// indices ask for Wi-Fi, which has a web proxy, and even ones for USB LAN, which has none. A
// result mixed up between runs would show the wrong http_enabled.
TEST_F(SystemProxyFake, ConcurrentRunsEachGetTheirOwnOutput) {
    write_three_services();
    std::vector<std::future<Result<MacosProxyServiceState>>> runs;
    for (int i = 0; i < 16; ++i) {
        runs.push_back(asio::co_spawn(runtime_.executor(), snapshot_service_state(i % 2 ? "Wi-Fi" : "USB LAN"),
                                      asio::use_future));
    }
    for (int i = 0; i < 16; ++i) {
        auto state = runs[i].get();
        ASSERT_TRUE(state) << state.error();
        EXPECT_EQ(state->http_enabled, i % 2 == 1);
    }
}

}  // namespace
}  // namespace drovane::system_proxy
