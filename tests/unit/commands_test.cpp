#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include <boost/json.hpp>

#include "commands.hpp"
#include "mobile.hpp"
#include "util/json.hpp"
#include "util/runtime.hpp"

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace drovane;

namespace {

constexpr const char* all_empty_filter = R"({"filter":{"query":"","method":"","statusGroup":"","scheme":""}})";
constexpr const char* default_settings =
    R"({"listenAddress":"0.0.0.0","port":8899,"maxBodySizeKb":512,"autoEnableSystemProxy":true,)"
    R"("restoreProxyOnExit":true,"defaultExportFormat":"json"})";

// The command table as a bridge drives it: name, argument text, reply.
class Commands : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("drovane-commands-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    Result<std::string> call(std::string_view name, std::string_view args = "{}") {
        std::promise<Result<std::string>> answer;
        auto reply = answer.get_future();
        commands::dispatch(context, name, args, [&](Result<std::string> r) { answer.set_value(std::move(r)); });
        return reply.get();
    }

    void store(std::string id, std::string host = "example.com") {
        capture::SessionDetail d;
        d.id = std::move(id);
        d.method = "GET";
        d.host = std::move(host);
        d.path = "/ü";
        (*state->sessions->lock())->upsert(std::move(d));
    }

    static std::string read_file(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir;
    shell::RecordingSink sink;
    std::unique_ptr<AppState> state = AppState::create_with_certificate_status("missing");
    util::Runtime runtime{1};
    commands::Context context{state.get(), &sink, runtime.executor()};
};

}  // namespace

TEST_F(Commands, NamesMatchExactly) {
    EXPECT_TRUE(commands::is_command("get_app_status"));
    EXPECT_FALSE(commands::is_command("Get_App_Status"));
    EXPECT_EQ(call("Get_App_Status").error(), "unknown command: Get_App_Status");
    EXPECT_EQ(call("open_devtools").error(), "unknown command: open_devtools");
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(Commands, FreshStatusHasSixKeysInOrder) {
    EXPECT_EQ(*call("get_app_status"),
              R"({"captureStatus":"stopped","proxyStatus":"disabled","certificateStatus":"missing",)"
              R"("port":8899,"sessionCount":0,"lastError":null})");
    EXPECT_EQ(*call("get_app_status", ""), *call("get_app_status"));
}

TEST_F(Commands, ArgumentsAreReadStrictlyBeforeTheBody) {
    EXPECT_EQ(call("list_sessions").error(), "missing field `filter`");
    EXPECT_EQ(call("list_sessions", R"({"filter":{"query":"","method":"","scheme":""}})").error(),
              "missing field `statusGroup`");
    EXPECT_EQ(call("get_session_detail", R"({"id":7})").error(), "invalid type: integer `7`, expected a string");
    EXPECT_EQ(call("get_session_detail", R"({"id":"a","id":"b"})").error(), "duplicate field `id`");
    EXPECT_FALSE(call("get_session_detail", R"({"id":)").has_value());
    EXPECT_EQ(call("get_app_status", "[]").error(), "invalid type: sequence, expected a map");
    EXPECT_EQ(call("export_sessions", R"({"options":{"ids":["x"],"format":"json"}})").error(),
              "missing field `path`");
    EXPECT_EQ(call("startup_trace_from_frontend").error(), "missing field `label`");
    EXPECT_EQ(*call("startup_trace_from_frontend", R"({"label":"main start"})"), "null");
}

TEST_F(Commands, ListsAndFindsSessions) {
    store("a", "API.example.com");
    store("b");
    EXPECT_EQ(json::parse(*call("list_sessions", all_empty_filter)).as_array().size(), 2u);
    const auto rows = json::parse(*call(
        "list_sessions", R"({"filter":{"query":"Api","method":"","statusGroup":"","scheme":"","extra":1}})"));
    ASSERT_EQ(rows.as_array().size(), 1u);
    EXPECT_EQ(rows.as_array()[0].as_object().size(), 11u);
    EXPECT_EQ(rows.as_array()[0].at("id"), "a");

    EXPECT_EQ(json::parse(*call("get_session_detail", R"({"id":"b"})")).as_object().size(), 20u);
    EXPECT_EQ(call("get_session_detail", R"({"id":"B"})").error(), "session not found");
}

TEST_F(Commands, ClearAnnouncesTheStatusEvenWhenEmpty) {
    store("a");
    (*state->status->lock())->session_count = 1;
    for (int round = 0; round < 2; ++round) {
        const auto status = json::parse(*call("clear_sessions"));
        EXPECT_EQ(status.at("sessionCount"), 0);
    }
    EXPECT_EQ(call("get_session_detail", R"({"id":"a"})").error(), "session not found");
    const auto events = sink.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].first, "capture://status-changed");
    EXPECT_EQ(json::parse(events[1].second).at("sessionCount"), 0);
}

TEST_F(Commands, ExportWritesTheDocumentInTheOrderAsked) {
    store("a");
    store("b");
    const auto path = (dir / "out.json").string();
    auto args = [&](const char* ids, const char* format) {
        return std::string(R"({"options":{"ids":)") + ids + R"(,"format":")" + format + R"(","path":)" +
               json::serialize(json::value(path)) + "}}";
    };
    EXPECT_EQ(*call("export_sessions", args(R"(["b","gone","a","b"])", "json")), json::serialize(json::value(path)));
    const auto written = read_file(path);
    EXPECT_TRUE(written.starts_with("{\n  \"format\": \"json\",\n  \"sessions\": [\n    {\n      \"id\": \"b\",\n"));
    EXPECT_TRUE(written.ends_with("\n    }\n  ]\n}"));
    EXPECT_NE(written.find("\"path\": \"/ü\""), std::string::npos);
    const auto doc = json::parse(written);
    ASSERT_EQ(doc.at("sessions").as_array().size(), 3u);
    EXPECT_EQ(doc.at("sessions").as_array()[1].at("id"), "a");
    EXPECT_EQ(doc.at("sessions").as_array()[0].as_object().size(), 20u);

    ASSERT_TRUE(call("export_sessions", args(R"(["b","gone","a","b"])", "har")).has_value());
    auto har = read_file(path);
    EXPECT_EQ(har.replace(har.find("\"har\""), 5, "\"json\""), written);

    ASSERT_TRUE(call("export_sessions", args("[]", "json")).has_value());
    EXPECT_EQ(read_file(path), "{\n  \"format\": \"json\",\n  \"sessions\": []\n}");
}

TEST_F(Commands, ExportFailuresLeaveNoFile) {
    store("a");
    const auto path = dir / "out.json";
    auto args = [](const fs::path& target, const char* format) {
        return std::string(R"({"options":{"ids":["a"],"format":")") + format +
               R"(","path":)" + json::serialize(json::value(target.string())) + "}}";
    };
    for (const char* format : {"JSON", "csv"}) {
        EXPECT_EQ(call("export_sessions", args(path, format)).error(), "unsupported export format");
    }
    EXPECT_FALSE(fs::exists(path));

    const auto missing = dir / "no-such-dir" / "out.json";
    const auto error = call("export_sessions", args(missing, "json")).error();
    EXPECT_TRUE(error.starts_with("failed to write export file " + missing.string() + ": ")) << error;
    EXPECT_FALSE(fs::exists(dir / "no-such-dir"));

    // A target that cannot be replaced keeps what it had and gets no leftovers beside it.
    fs::create_directories(dir / "taken" / "inner");
    EXPECT_FALSE(call("export_sessions", args(dir / "taken", "json")).has_value());
    EXPECT_TRUE(fs::is_directory(dir / "taken" / "inner"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(Commands, SettingsAreReadStrictlyAndStoredUnchanged) {
    EXPECT_EQ(*call("get_settings"), default_settings);

    auto with = [](std::string_view key, std::string_view replacement) {
        json::object settings = json::parse(default_settings).as_object();
        if (replacement.empty()) {
            settings.erase(key);
        } else {
            settings[key] = json::parse(replacement);
        }
        return "{\"settings\":" + json::serialize(settings) + "}";
    };
    EXPECT_EQ(call("update_settings", with("defaultExportFormat", "")).error(), "missing field `defaultExportFormat`");
    EXPECT_EQ(call("update_settings", with("port", "70000")).error(), "invalid value: integer `70000`, expected u16");
    EXPECT_EQ(call("update_settings", with("autoEnableSystemProxy", "\"yes\"")).error(),
              "invalid type: string \"yes\", expected a boolean");
    EXPECT_EQ(*call("get_settings"), default_settings);

    const std::string odd =
        R"({"listenAddress":"","port":0,"maxBodySizeKb":0,"autoEnableSystemProxy":false,)"
        R"("restoreProxyOnExit":false,"defaultExportFormat":"xml"})";
    auto sent = json::parse(odd).as_object();
    sent["unknown"] = 1;
    EXPECT_EQ(*call("update_settings", "{\"settings\":" + json::serialize(sent) + "}"), odd);
    EXPECT_EQ(*call("get_settings"), odd);
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(Commands, MobileSetupFollowsTheListenAddress) {
    auto setup_for = [&](std::string address) {
        auto settings = json::parse(default_settings).as_object();
        settings["listenAddress"] = address;
        EXPECT_TRUE(call("update_settings", "{\"settings\":" + json::serialize(settings) + "}").has_value());
        return call("get_mobile_setup_info");
    };
    EXPECT_EQ(*setup_for("  192.168.1.23 "), R"({"host":"192.168.1.23","port":8899,"certUrl":"http://192.168.1.23:8899/cert"})");
    EXPECT_EQ(*setup_for("fe80::1"), R"({"host":"fe80::1","port":8899,"certUrl":"http://[fe80::1]:8899/cert"})");

    // Detection either finds a LAN address or says why in the user's language.
    const auto detected = setup_for("0.0.0.0");
    if (detected) {
        const auto host = std::string(json::parse(*detected).at("host").as_string());
        EXPECT_FALSE(host.starts_with("127.")) << host;
        EXPECT_NE(host, "0.0.0.0");
    } else {
        EXPECT_EQ(detected.error(), mobile::no_lan_address_text);
    }
}

struct HostCase {
    const char* listen_address;
    const char* expected;  // "detected" when the detector must be asked
};

void PrintTo(const HostCase& c, std::ostream* out) { *out << '"' << c.listen_address << '"'; }

class MobileHostRules : public testing::TestWithParam<HostCase> {};

TEST_P(MobileHostRules, ChooseOrDetect) {
    const auto host = mobile::mobile_host_for(GetParam().listen_address, [] { return Result<std::string>("detected"); });
    EXPECT_EQ(*host, GetParam().expected) << GetParam().listen_address;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MobileHostRules,
    testing::Values(HostCase{"", "detected"}, HostCase{"   ", "detected"}, HostCase{"0.0.0.0", "detected"},
                    HostCase{"127.0.0.1", "detected"}, HostCase{"127.8.9.10", "detected"},
                    HostCase{"169.254.3.4", "detected"}, HostCase{"255.255.255.255", "detected"},
                    HostCase{"::", "detected"}, HostCase{"::1", "detected"}, HostCase{"10.1.2.3", "10.1.2.3"},
                    HostCase{" 192.168.1.23\t", "192.168.1.23"}, HostCase{"fe80::1", "fe80::1"},
                    HostCase{"2001:DB8:0:0:0:0:0:1", "2001:db8::1"}, HostCase{"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},
                    HostCase{"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"}, HostCase{"[::1]", "[::1]"},
                    HostCase{"fe80::1%eth0", "fe80::1%eth0"}, HostCase{"01.2.3.4", "01.2.3.4"},
                    HostCase{"capture.local", "capture.local"}, HostCase{"10.0.0.1:8080", "10.0.0.1:8080"}));

TEST(MobileDetection, PrefersPrivateAddressesAmongUsableOnes) {
    using boost::asio::ip::make_address_v4;
    auto pick = [](std::initializer_list<const char*> texts) {
        std::vector<boost::asio::ip::address_v4> candidates;
        for (const char* text : texts) candidates.push_back(make_address_v4(text));
        return mobile::choose_lan_address(candidates);
    };
    EXPECT_EQ(*pick({"100.64.1.2", "192.168.1.23"}), "192.168.1.23");
    EXPECT_EQ(*pick({"127.0.0.1", "100.64.1.2"}), "100.64.1.2");
    EXPECT_EQ(*pick({"172.31.0.9", "10.0.0.2"}), "172.31.0.9");
    EXPECT_EQ(*pick({"172.32.0.9", "10.0.0.2"}), "10.0.0.2");
    EXPECT_EQ(pick({"0.0.0.0", "169.254.1.1", "255.255.255.255"}).error(), mobile::no_lan_address_text);
    EXPECT_EQ(pick({}).error(), mobile::no_lan_address_text);
    EXPECT_EQ(mobile::cert_url_for("[::1]", 1), "http://[::1]:1/cert");
}
