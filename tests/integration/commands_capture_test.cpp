// The capture commands end to end: the real proxy on loopback, curl as the
// client, and the fakes of the macOS tools first on PATH.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include <boost/asio.hpp>
#include <boost/json.hpp>

#include "commands.hpp"
#include "util/runtime.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = boost::json;
using asio::ip::tcp;
using namespace drovane;

namespace {

constexpr const char* no_crash_recovery_text =
    "; Crash recovery unavailable - please stop capture normally or manually check proxy settings if crash occurs";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::uint16_t free_port() {
    asio::io_context io;
    tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
    return probe.local_endpoint().port();
}

// A loopback origin that answers every request with a small text body.
class Origin {
public:
    Origin() : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
        thread_ = std::thread([this] { serve(); });
    }
    ~Origin() {
        stopping_ = true;
        boost::system::error_code ec;
        tcp::socket wake(io_);
        wake.connect(acceptor_.local_endpoint(), ec);
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    void serve() {
        while (!stopping_) {
            tcp::socket client(io_);
            boost::system::error_code ec;
            acceptor_.accept(client, ec);
            if (ec || stopping_) return;
            asio::streambuf request;
            asio::read_until(client, request, "\r\n\r\n", ec);
            const std::string response =
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
            asio::write(client, asio::buffer(response), ec);
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

std::string curl_through(std::uint16_t proxy_port, const std::string& url) {
    const std::string command = "curl -s -o /dev/null -w '%{http_code}' --max-time 20 --noproxy '' -x http://127.0.0.1:" +
                                std::to_string(proxy_port) + " '" + url + "'";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[64];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

class CaptureCommands : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("drovane-capture-test-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        saved_path = std::getenv("PATH");
        if (const char* home = std::getenv("HOME")) saved_home = home;
        ::setenv("TMPDIR", dir.c_str(), 1);
        ::setenv("PATH", (std::string(DROVANE_FAKES_DIR) + ":" + saved_path).c_str(), 1);
        ::setenv("HOME", dir.c_str(), 1);
        ::setenv("DROVANE_FAKE_NETWORKSETUP_STATE", (dir / "networksetup.state").c_str(), 1);
        ::setenv("DROVANE_FAKE_NETWORKSETUP_LOG", (dir / "networksetup.log").c_str(), 1);
        ::setenv("DROVANE_FAKE_SECURITY_STATE", (dir / "security.state").c_str(), 1);
        ::unsetenv("DROVANE_FAKE_NETWORKSETUP_FAIL");
        ::unsetenv("DROVANE_FAKE_SECURITY_FAIL");
        write_file(dir / "networksetup.state",
                   "service\tWi-Fi\nproxy\tweb\tWi-Fi\tYes\tproxy.local\t3128\n");
        port = free_port();
    }

    void TearDown() override {
        (void)call("stop_capture");
        runtime.shutdown();
        ::setenv("PATH", saved_path.c_str(), 1);
        ::setenv("HOME", saved_home.c_str(), 1);
        ::unsetenv("TMPDIR");
        fs::remove_all(dir);
    }

    Result<std::string> call(std::string_view name, std::string_view args = "{}") {
        std::promise<Result<std::string>> answer;
        auto reply = answer.get_future();
        commands::dispatch(context, name, args, [&](Result<std::string> r) { answer.set_value(std::move(r)); });
        return reply.get();
    }

    json::value call_json(std::string_view name) {
        auto result = call(name);
        EXPECT_TRUE(result.has_value()) << name << ": " << result.error();
        return result ? json::parse(*result) : json::value();
    }

    void use_settings(bool auto_enable_system_proxy, std::uint16_t listen_port) {
        json::object settings{{"listenAddress", "127.0.0.1"},     {"port", listen_port},
                              {"maxBodySizeKb", 512},             {"autoEnableSystemProxy", auto_enable_system_proxy},
                              {"restoreProxyOnExit", true},       {"defaultExportFormat", "json"}};
        ASSERT_TRUE(call("update_settings", "{\"settings\":" + json::serialize(settings) + "}").has_value());
    }

    std::vector<std::pair<std::string, std::string>> wait_for_events(std::size_t count) {
        for (int i = 0; i < 400 && sink.events().size() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return sink.events();
    }

    fs::path marker() const { return dir / "drovane-capture-recovery" / ".drovane-proxy-recovery"; }
    std::string system_proxy_state() const { return read_file(dir / "networksetup.state"); }
    std::string to_us() const { return "127.0.0.1\t" + std::to_string(port); }

    fs::path dir;
    std::string saved_path;
    std::string saved_home;
    std::uint16_t port = 0;
    shell::RecordingSink sink;
    std::unique_ptr<AppState> state = AppState::create_with_certificate_status("missing");
    util::Runtime runtime{2};
    commands::Context context{state.get(), &sink, runtime.executor()};
};

}  // namespace

TEST_F(CaptureCommands, CapturesAnExchangeAndAnnouncesItInOrder) {
    use_settings(false, port);
    const auto started = call_json("start_capture");
    EXPECT_EQ(started.at("captureStatus"), "running");
    EXPECT_EQ(started.at("proxyStatus"), "enabled");
    EXPECT_EQ(started.at("port"), port);
    EXPECT_EQ(started.at("lastError"), nullptr);
    EXPECT_EQ(call_json("start_capture"), started);  // already running: same status, no event
    EXPECT_EQ(sink.events().size(), 1u);

    Origin origin;
    const std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/hello?x=1";
    EXPECT_EQ(curl_through(port, url), "200");

    const auto events = wait_for_events(5);
    ASSERT_EQ(events.size(), 5u);
    const std::vector<std::string> names{"capture://status-changed", "capture://status-changed",
                                         "capture://session-created", "capture://status-changed",
                                         "capture://session-updated"};
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(events[i].first, names[i]) << i;
    EXPECT_EQ(json::parse(events[1].second).at("sessionCount"), 1);
    EXPECT_EQ(json::parse(events[3].second).at("sessionCount"), 1);
    const auto updated = json::parse(events[4].second);
    EXPECT_EQ(updated.at("status"), 200);
    EXPECT_EQ(updated.at("responseBody"), "hello");
    EXPECT_EQ(updated.at("id"), json::parse(events[2].second).at("id"));
    EXPECT_EQ(call_json("get_app_status").at("sessionCount"), 1);

    const auto stopped = call_json("stop_capture");
    EXPECT_EQ(stopped.at("captureStatus"), "stopped");
    EXPECT_EQ(stopped.at("proxyStatus"), "disabled");
    EXPECT_EQ(stopped.at("port"), port);
    EXPECT_EQ(call_json("stop_capture"), stopped);
    EXPECT_EQ(curl_through(port, url), "000");  // the port is free again
    EXPECT_FALSE(fs::exists(dir / "networksetup.log"));
}

TEST_F(CaptureCommands, BusyPortFailsTheStartAndChangesNothing) {
    asio::io_context io;
    tcp::acceptor holder(io, {asio::ip::address_v4::loopback(), 0});
    use_settings(false, holder.local_endpoint().port());
    const auto error = call("start_capture").error();
    EXPECT_TRUE(error.starts_with("failed to bind proxy: ")) << error;
    EXPECT_EQ(call_json("get_app_status").at("captureStatus"), "stopped");
    EXPECT_EQ(call_json("get_app_status").at("port"), 8899);
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(CaptureCommands, OverlappingStartsRunOneProxy) {
    use_settings(false, port);
    std::vector<std::future<Result<std::string>>> answers;
    for (int i = 0; i < 3; ++i) {
        auto answer = std::make_shared<std::promise<Result<std::string>>>();
        answers.push_back(answer->get_future());
        commands::dispatch(context, "start_capture", "", [answer](Result<std::string> r) { answer->set_value(r); });
    }
    for (auto& answer : answers) {
        const auto result = answer.get();
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(json::parse(*result).at("captureStatus"), "running");
    }
    EXPECT_EQ(sink.events().size(), 1u);
    call_json("stop_capture");
    Origin origin;
    EXPECT_EQ(curl_through(port, "http://127.0.0.1:" + std::to_string(origin.port()) + "/"), "000");
}

TEST_F(CaptureCommands, SwitchesTheSystemProxyAndPutsItBack) {
    use_settings(true, port);
    const auto started = call_json("start_capture");
    EXPECT_EQ(started.at("proxyStatus"), "enabled");
    EXPECT_EQ(started.at("lastError"), nullptr);
    EXPECT_NE(system_proxy_state().find("proxy\tweb\tWi-Fi\tYes\t" + to_us()), std::string::npos);
    EXPECT_NE(system_proxy_state().find("proxy\tsecureweb\tWi-Fi\tYes\t" + to_us()), std::string::npos);
    ASSERT_TRUE(fs::exists(marker()));
    struct stat info {};
    ASSERT_EQ(::stat(marker().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_NE(read_file(marker()).find("\"http_server\": \"proxy.local:3128\""), std::string::npos);

    const auto stopped = call_json("stop_capture");
    EXPECT_EQ(stopped.at("proxyStatus"), "disabled");
    EXPECT_EQ(stopped.at("lastError"), nullptr);
    EXPECT_NE(system_proxy_state().find("proxy\tweb\tWi-Fi\tYes\tproxy.local\t3128"), std::string::npos);
    EXPECT_NE(system_proxy_state().find("proxy\tsecureweb\tWi-Fi\tNo"), std::string::npos);
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(CaptureCommands, FailedSwitchIsAWarningWhileTheCaptureRuns) {
    use_settings(true, port);
    ::setenv("DROVANE_FAKE_NETWORKSETUP_FAIL", "-setsecurewebproxy", 1);
    const auto started = call_json("start_capture");
    EXPECT_EQ(started.at("captureStatus"), "running");
    EXPECT_EQ(started.at("proxyStatus"), "error");
    EXPECT_EQ(started.at("lastError").as_string(),
              "Failed to set proxy for Wi-Fi; Please manually configure proxy to 127.0.0.1:" + std::to_string(port));
    EXPECT_FALSE(fs::exists(marker()));

    Origin origin;
    EXPECT_EQ(curl_through(port, "http://127.0.0.1:" + std::to_string(origin.port()) + "/"), "200");

    const auto stopped = call_json("stop_capture");
    EXPECT_EQ(stopped.at("proxyStatus"), "disabled");
    EXPECT_EQ(stopped.at("lastError"), nullptr);
}

TEST_F(CaptureCommands, UnsafeRecoveryDirectoryLosesOnlyCrashProtection) {
    use_settings(true, port);
    fs::create_directories(dir / "drovane-capture-recovery");
    fs::permissions(dir / "drovane-capture-recovery", fs::perms::all);
    const auto started = call_json("start_capture");
    EXPECT_EQ(started.at("captureStatus"), "running");
    EXPECT_EQ(started.at("proxyStatus"), "error");
    const std::string warning(started.at("lastError").as_string());
    EXPECT_TRUE(warning.starts_with("Failed to create recovery directory: ")) << warning;
    EXPECT_TRUE(warning.ends_with(no_crash_recovery_text)) << warning;
    EXPECT_FALSE(fs::exists(marker()));

    // The snapshot is still held in memory, so the stop puts the settings back.
    EXPECT_EQ(call_json("stop_capture").at("proxyStatus"), "disabled");
    EXPECT_NE(system_proxy_state().find("proxy\tweb\tWi-Fi\tYes\tproxy.local\t3128"), std::string::npos);
}

TEST_F(CaptureCommands, FailedRestoreKeepsTheMarker) {
    use_settings(true, port);
    call_json("start_capture");
    ::setenv("DROVANE_FAKE_NETWORKSETUP_FAIL", "-setwebproxy", 1);
    const auto stopped = call_json("stop_capture");
    EXPECT_EQ(stopped.at("captureStatus"), "stopped");
    EXPECT_EQ(stopped.at("proxyStatus"), "error");
    EXPECT_EQ(stopped.at("lastError"), "Failed to restore system proxy: Failed to set HTTP proxy for Wi-Fi");
    EXPECT_TRUE(fs::exists(marker()));
}

TEST_F(CaptureCommands, CertificateCommandsReportThroughTheStatus) {
    const auto ca_cert = dir / "drovane-capture-ca" / "ca_cert.pem";
    const std::string manual = "; Manual install required at: " + ca_cert.string();

    auto generated = call_json("generate_ca");
    EXPECT_EQ(generated.at("certificateStatus"), "untrusted");
    EXPECT_EQ(generated.at("lastError"), nullptr);
    EXPECT_TRUE(fs::exists(ca_cert));

    ::setenv("DROVANE_FAKE_SECURITY_FAIL", "add-trusted-cert", 1);
    auto refused = call_json("install_ca");
    EXPECT_EQ(refused.at("certificateStatus"), "untrusted");
    EXPECT_EQ(refused.at("lastError").as_string(), "Failed to install CA certificate" + manual);
    ::unsetenv("DROVANE_FAKE_SECURITY_FAIL");

    ::unsetenv("HOME");
    auto homeless = call_json("install_ca");
    EXPECT_EQ(homeless.at("certificateStatus"), "untrusted");
    EXPECT_EQ(homeless.at("lastError").as_string(), "Failed to resolve login keychain: environment variable not found" + manual);
    ::setenv("HOME", dir.c_str(), 1);

    auto trusted = call_json("install_ca");
    EXPECT_EQ(trusted.at("certificateStatus"), "trusted");
    EXPECT_EQ(trusted.at("lastError"), nullptr);
    EXPECT_NE(read_file(dir / "security.state").find(ca_cert.string()), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "drovane-capture-ca" / "ca_status.json"));

    auto reset = call_json("reset_ca");
    EXPECT_EQ(reset.at("certificateStatus"), "missing");
    EXPECT_EQ(reset.at("lastError"), nullptr);
    EXPECT_FALSE(fs::exists(ca_cert));
    EXPECT_TRUE(sink.events().empty());
}
