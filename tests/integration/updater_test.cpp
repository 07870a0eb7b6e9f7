// The updater against a loopback HTTPS update server: a test CA trusted through
// DROVANE_EXTRA_CA_FILE, packages signed here with the minisign tool.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/json.hpp>
#include <openssl/evp.h>

#include "shell/updater/relaunch.hpp"
#include "shell/updater/updater.hpp"
#include "util/json.hpp"
#include "util/runtime.hpp"
#include "util/tool_runner.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace fs = std::filesystem;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using namespace drovane;

// ---- files and tools -------------------------------------------------------

std::string read_file(const fs::path& path) {
    // A missing file leaves the stream failed and gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Permissions are set explicitly after writing because the mode of a newly created file depends on
// the umask.
void write_file(const fs::path& path, std::string_view bytes, fs::perms mode = fs::perms(0644)) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::ssize(bytes));
    fs::permissions(path, mode);
}

std::string base64(std::string_view bytes) {
    // EVP_EncodeBlock writes four characters for every three input bytes, padded, plus a
    // terminating NUL, hence the +1. For 5 bytes that is 8 + 1; the returned length, 8, drops the
    // NUL.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(size));
    return text;
}

// Runs an external tool on a private io_context that is run to completion on the calling thread.
// The ASSERTs only return from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
// as well.
void run(std::string program, std::vector<std::string> args) {
    asio::io_context context;
    auto ran = asio::co_spawn(context, util::run_tool(program, args), asio::use_future);
    context.run();
    const auto output = ran.get();
    ASSERT_TRUE(output.has_value()) << program << ": " << output.error();
    ASSERT_TRUE(output->success()) << program << " failed: " << output->stdout_text;
}

// Only file names are kept. directory_iterator gives no particular order, which matters only when
// there are several entries.
std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    return names;
}

// ---- the update server -----------------------------------------------------

struct Route {
    // One canned answer of the update server. The defaults give a 200 response with an empty body
    // and a Content-Length header.
    unsigned status = 200;
    std::string body;
    std::string location;  // for redirects
    // When false, the body is sent chunked, so the client does not learn the size in advance.
    bool announce_length = true;
    // The server accepts the request and then holds the connection open without replying.
    bool stall = false;  // never answers
};

Route answer(unsigned status, std::string body, bool announce_length = true) {
    Route route;
    route.status = status;
    route.body = std::move(body);
    route.announce_length = announce_length;
    return route;
}

// A 302 whose body is empty; only the Location header matters.
Route redirect(std::string location) {
    Route route;
    route.status = 302;
    route.location = std::move(location);
    return route;
}

Route stall() {
    Route route;
    route.stall = true;
    return route;
}

// Loopback HTTPS server that answers each request with the Route stored for its exact target. The
// map is locked because tests change routes on their own thread while connections are served on
// the suite runtime.
class UpdateServer {
public:
    // Port 0 lets the OS choose a free port, which port() reports. The leaf certificate is loaded
    // before accepting starts, and the accept loop runs detached on the given executor.
    UpdateServer(asio::any_io_executor executor, const fs::path& cert, const fs::path& key)
        : acceptor_(executor, {asio::ip::make_address("127.0.0.1"), 0}) {
        tls_.use_certificate_chain_file(cert.string());
        tls_.use_private_key_file(key.string(), ssl::context::pem);
        asio::co_spawn(executor, accept_loop(), asio::detached);
    }

    unsigned short port() const { return acceptor_.local_endpoint().port(); }

    void set(std::string path, Route route) {
        std::lock_guard lock(mutex_);
        routes_[std::move(path)] = std::move(route);
    }

    void clear() {
        std::lock_guard lock(mutex_);
        routes_.clear();
    }

private:
    // Returns a copy so the lock is not held while the connection is served. Targets are matched
    // exactly, and unknown ones get 404 "not found".
    Route route_for(std::string_view target) {
        std::lock_guard lock(mutex_);
        const auto found = routes_.find(std::string(target));
        return found == routes_.end() ? answer(404, "not found") : found->second;
    }

    // Each connection gets its own detached coroutine, so a stalled request does not block later
    // ones. The loop ends on the first accept error.
    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            asio::co_spawn(acceptor_.get_executor(), serve(std::move(socket)), asio::detached);
        }
    }

    // Errors end the connection quietly: the client refusing our certificate is a test case.
    asio::awaitable<void> serve(tcp::socket socket) {
        // One request is served per connection: TLS handshake, then one read, then one response,
        // then TLS shutdown.
        beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), tls_);
        auto [handshake_error] =
            co_await stream.async_handshake(ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
        if (handshake_error) co_return;
        beast::flat_buffer buffer;
        http::request<http::empty_body> request;
        auto [read_error, read_size] =
            co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
        if (read_error) co_return;

        const Route route = route_for(request.target());
        if (route.stall) {
            // The hour-long wait far exceeds the client time limits used here, so the client gives
            // up first.
            asio::steady_timer never(stream.get_executor(), std::chrono::hours(1));
            co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
            co_return;
        }
        // The 11 means HTTP/1.1, which chunked transfer needs.
        http::response<http::string_body> response{static_cast<http::status>(route.status), 11};
        if (!route.location.empty()) response.set(http::field::location, route.location);
        response.body() = route.body;
        if (route.announce_length) {
            // prepare_payload sets Content-Length from the body. That length is what the updater's
            // Started event reports.
            response.prepare_payload();
        } else {
            response.chunked(true);
        }
        co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
        // Write and shutdown errors are absorbed by as_tuple and ignored.
        co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
    }

    ssl::context tls_{ssl::context::tls_server};
    tcp::acceptor acceptor_;
    std::mutex mutex_;
    std::map<std::string, Route> routes_;
};

// ---- fixture ---------------------------------------------------------------

const std::string old_program = "#!/bin/sh\necho old\n";

// Records how it was started: whether the descriptor named by $2 was
// inherited, then every argument. Padded so it arrives in many chunks.
const std::string new_program =
    "#!/bin/sh\n"
    "[ -e \"/proc/$$/fd/$2\" ] && state=leaked || state=closed\n"
    "printf 'new %s\\n' \"$state\" > \"$1\"\n"
    "printf '%s\\n' \"$@\" >> \"$1\"\n"
    "# " + std::string(300 * 1024, 'x') + "\n";

// Shared by every test: keys, certificates and the server are made once.
struct Suite {
    explicit Suite(fs::path dir) : dir(std::move(dir)) {}
    fs::path dir;
    util::Runtime runtime{1};
    std::unique_ptr<UpdateServer> server;
};
// Created in SetUpTestSuite and deleted in TearDownTestSuite, so the helpers below only work while
// the suite is running.
Suite* suite = nullptr;

std::string url(std::string_view path, std::string_view scheme = "https", std::string_view host = "localhost") {
    return std::string(scheme) + "://" + std::string(host) + ":" + std::to_string(suite->server->port()) +
           std::string(path);
}

// Signs the good package with the named key; returns the signature file's base64.
std::string sign(const std::string& key, bool legacy = false) {
    // The flags are -S to sign, -s for the secret key, -m for the file, -x for the output
    // signature and -t for the trusted comment. -l makes a legacy signature instead of a prehashed
    // one. Each call overwrites package.minisig, so the file is read right after signing.
    const fs::path package = suite->dir / "package";
    const fs::path signature = suite->dir / "package.minisig";
    std::vector<std::string> args{"-S", "-s", (suite->dir / (key + ".key")).string(), "-m", package.string(),
                                  "-x", signature.string(), "-t", "drovane-capture 0.2.0"};
    if (legacy) args.push_back("-l");
    run("minisign", args);
    return base64(read_file(signature));
}

// Only the current platform gets a download entry.
json::object manifest(std::string_view version, std::string package_url, std::string signature) {
    return {{"version", version},
            {"notes", "Faster capture."},
            {"pub_date", "2025-03-01T10:00:00Z"},
            {"platforms", {{updater::current_platform(), {{"url", package_url}, {"signature", signature}}}}}};
}

// SetUp points DROVANE_UPDATE_ENDPOINT at /latest.json, so this is the manifest the updater
// fetches by default.
void publish(const json::object& document) { suite->server->set("/latest.json", answer(200, util::compact_json(document))); }

// Runs one coroutine on the shared suite runtime and blocks until it finishes.
template <class T>
T wait(asio::awaitable<T> task) {
    return asio::co_spawn(suite->runtime.executor(), std::move(task), asio::use_future).get();
}

class UpdaterTest : public testing::Test {
protected:
    // The directory sits under /tmp, and everything created here is shared by every test in the
    // suite. The server is made last because it loads the leaf files produced just before.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/drovane-updater-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        suite = new Suite(pattern);
        const fs::path& d = suite->dir;

        // A test CA and a leaf for "localhost" only (no address), so that
        // https://127.0.0.1 must fail the host-name check.
        ASSERT_NO_FATAL_FAILURE(run("openssl", {"req", "-x509", "-new", "-newkey", "ec", "-pkeyopt",
                                                "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                                                "/CN=Updater Test CA", "-keyout", (d / "ca.key").string(), "-out",
                                                (d / "ca.pem").string()}));
        // The leaf is signed by the test CA, is marked as not a CA, and has DNS:localhost as its
        // only subject alternative name.
        ASSERT_NO_FATAL_FAILURE(run("openssl", {"req", "-x509", "-new", "-newkey", "ec", "-pkeyopt",
                                                "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                                                "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                                                "-addext", "basicConstraints=critical,CA:FALSE", "-CA",
                                                (d / "ca.pem").string(), "-CAkey", (d / "ca.key").string(),
                                                "-keyout", (d / "leaf.key").string(), "-out",
                                                (d / "leaf.pem").string()}));
        ::setenv("DROVANE_EXTRA_CA_FILE", (d / "ca.pem").c_str(), 1);
        // -W stores the secret keys without a password, so sign() can run minisign with no prompt.
        for (const std::string name : {"trusted", "other"}) {
            ASSERT_NO_FATAL_FAILURE(run("minisign", {"-G", "-W", "-p", (d / (name + ".pub")).string(), "-s",
                                                     (d / (name + ".key")).string()}));
        }
        write_file(d / "package", new_program);
        suite->server = std::make_unique<UpdateServer>(suite->runtime.executor(), d / "leaf.pem", d / "leaf.key");
    }

    // The runtime is stopped before the directory is removed and the server is destroyed along
    // with the suite.
    static void TearDownTestSuite() {
        suite->runtime.shutdown();
        fs::remove_all(suite->dir);
        delete suite;
        suite = nullptr;
    }

    // Routes are cleared so each test starts with only what it publishes. Each case gets its own
    // directory with the old program at mode 0750, so the install tests can check that this mode
    // survives the update.
    void SetUp() override {
        suite->server->clear();
        std::string pattern = (suite->dir / "case-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        case_dir_ = pattern;
        target_ = case_dir_ / "drovane-capture";
        write_file(target_, old_program, fs::perms(0750));
        ::setenv("DROVANE_UPDATE_ENDPOINT", url("/latest.json").c_str(), 1);
    }

    // The key is the base64 of the whole trusted.pub file. Version 0.1.0 is older than the 0.2.0
    // that most manifests publish.
    updater::Config config() const {
        auto config = updater::default_config(target_);
        config.public_key = base64(read_file(suite->dir / "trusted.pub"));
        config.current_version = "0.1.0";
        return config;
    }

    fs::path case_dir_;
    fs::path target_;
};

// ---- check -----------------------------------------------------------------

TEST_F(UpdaterTest, FindsAnUpdateOnlyWhenTheManifestIsNewer) {
    const auto signature = sign("trusted");
    struct Case {
        const char* published;
        bool available;
    };
    // Under semantic-version precedence, 0.1.0-rc.1 ranks below 0.1.0, build metadata (+build.7)
    // is ignored, and 0.1.1-beta.1 ranks above 0.1.0. So only the last two cases offer an update.
    for (const Case& c : {Case{"0.1.0", false}, Case{"0.0.9", false}, Case{"0.1.0-rc.1", false},
                          Case{"0.1.0+build.7", false}, Case{"0.1.1-beta.1", true}, Case{"0.2.0", true}}) {
        publish(manifest(c.published, url("/package"), signature));
        const auto checked = wait(updater::check_for_update(config()));
        ASSERT_TRUE(checked.has_value()) << c.published << ": " << checked.error();
        EXPECT_EQ(checked->has_value(), c.available) << c.published;
    }

    publish(manifest("0.2.0", url("/package"), signature));
    const auto checked = wait(updater::check_for_update(config()));
    ASSERT_TRUE(checked.has_value()) << checked.error();
    EXPECT_EQ(util::compact_json(updater::update_json(*checked)),
              R"({"version":"0.2.0","currentVersion":"0.1.0","date":"2025-03-01T10:00:00Z","body":"Faster capture."})");
    EXPECT_EQ(util::compact_json(updater::update_json(std::nullopt)), "null");
}

TEST_F(UpdaterTest, CheckRefusesWhatItCannotTrust) {
    publish(manifest("0.2.0", url("/package"), "sig"));
    // Returns the error text, or "no error" when the check succeeds.
    const auto check_at = [&](std::string endpoint, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto settings = config();
        settings.endpoint = std::move(endpoint);
        settings.time_limit = limit;
        const auto checked = wait(updater::check_for_update(settings));
        return checked ? std::string("no error") : checked.error();
    };

    EXPECT_EQ(check_at(url("/latest.json", "http")),
              "update address must use HTTPS: " + url("/latest.json", "http"));
    // The certificate names localhost, not the address.
    EXPECT_EQ(check_at(url("/latest.json", "https", "127.0.0.1")),
              "TLS handshake with update server 127.0.0.1 failed: certificate verify failed (SSL routines)");
    // The redirect target is checked as well, and the error names the http address it pointed to.
    suite->server->set("/moved", redirect(url("/latest.json", "http")));
    EXPECT_EQ(check_at(url("/moved")), "update address must use HTTPS: " + url("/latest.json", "http"));
    EXPECT_EQ(check_at(url("/missing")), "update server answered 404 for " + url("/missing"));
    suite->server->set("/stall", stall());
    // The 300 ms limit expires while the server stalls, and the message shows the limit in
    // milliseconds.
    EXPECT_EQ(check_at(url("/stall"), std::chrono::milliseconds(300)),
              "update server did not finish within 300 ms: invalid answer from update server localhost");
    suite->server->set("/other-platform",
                       answer(200, R"({"version":"0.2.0","platforms":{"plan9-mips":{"url":"x","signature":"y"}}})"));
    EXPECT_EQ(check_at(url("/other-platform")),
              "update manifest has no download for " + updater::current_platform());
    // "0.2" has only two parts, so it is rejected as a version.
    suite->server->set("/broken", answer(200, R"({"version":"0.2","platforms":{}})"));
    EXPECT_EQ(check_at(url("/broken")), "invalid update manifest: invalid version `0.2`");

    // Without the test CA the server is a stranger: the OS store is not consulted.
    const std::string extra = std::getenv("DROVANE_EXTRA_CA_FILE");
    ::unsetenv("DROVANE_EXTRA_CA_FILE");
    EXPECT_EQ(check_at(url("/latest.json")),
              "TLS handshake with update server localhost failed: certificate verify failed (SSL routines)");
    ::setenv("DROVANE_EXTRA_CA_FILE", extra.c_str(), 1);
}

// ---- download, verify, install, relaunch -----------------------------------

struct InstallCase {
    const char* name;
    bool announce_length;
    bool legacy_signature;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const InstallCase& c, std::ostream* out) { *out << c.name; }

class UpdaterInstallTest : public UpdaterTest, public testing::WithParamInterface<InstallCase> {};

TEST_P(UpdaterInstallTest, InstallsAVerifiedUpdateAndRelaunchesIt) {
    const auto& param = GetParam();
    publish(manifest("0.2.0", url("/package"), sign("trusted", param.legacy_signature)));
    suite->server->set("/package", answer(200, new_program, param.announce_length));

    std::vector<updater::DownloadEvent> events;
    const auto installed = wait(updater::install_latest(config(), [&](const updater::DownloadEvent& event) {
        events.push_back(event);
    }));
    ASSERT_TRUE(installed.has_value()) << installed.error();

    // At least four events means Started, at least two Progress chunks, then Finished. The padding
    // in new_program, over 300 KiB, makes more than one chunk likely.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(util::compact_json(updater::progress_json(events.front())),
              param.announce_length ? R"({"event":"Started","contentLength":)" + std::to_string(new_program.size()) + "}"
                                    : std::string(R"({"event":"Started","contentLength":null})"));
    EXPECT_EQ(util::compact_json(updater::progress_json(events.back())), R"({"event":"Finished"})");
    std::uint64_t received = 0;
    // Only the events between the first and last must be Progress events. Their sizes must add up
    // to the package size.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        ASSERT_EQ(events[i].kind, updater::DownloadEvent::Kind::progress);
        EXPECT_GT(events[i].chunk_length, 0u);
        received += events[i].chunk_length;
    }
    EXPECT_EQ(received, new_program.size());
    EXPECT_EQ(util::compact_json(updater::progress_json(events[1])),
              R"({"event":"Progress","chunkLength":)" + std::to_string(events[1].chunk_length) + "}");

    EXPECT_EQ(read_file(target_), new_program);
    // The new contents replace the old at the same mode, 0750, and the case directory is left with
    // no temporary or backup files.
    EXPECT_EQ(fs::status(target_).permissions(), fs::perms(0750));
    EXPECT_EQ(files_in(case_dir_), std::vector<fs::path>{"drovane-capture"});

    // The installed program starts again with the arguments it was given, and
    // without our descriptors.
    const int inherited = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(inherited, 0);
    const fs::path record = case_dir_ / "relaunched.txt";
    // The first argument becomes argv[0], so the script sees the record path as $1, the descriptor
    // number as $2 and "two words" as one argument.
    const updater::LaunchCommand command{target_, {"drovane-capture", record.string(), std::to_string(inherited),
                                                   "two words"}};
    // On success relaunch replaces the child's process image. _exit(127) runs only if it returns,
    // and skips the test framework's cleanup in the child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)updater::relaunch(command);
        ::_exit(127);
    }
    ::close(inherited);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // "new closed" shows the open descriptor was not passed on. The lines after it are "$@", each
    // argument on its own line with its spaces kept.
    EXPECT_EQ(read_file(record),
              "new closed\n" + record.string() + "\n" + std::to_string(inherited) + "\ntwo words\n");
}

// One case sends the package with a Content-Length and a prehashed signature; the other sends it
// chunked with a legacy signature.
INSTANTIATE_TEST_SUITE_P(Packages, UpdaterInstallTest,
                         testing::Values(InstallCase{"announced_length_prehashed", true, false},
                                         InstallCase{"chunked_legacy_signature", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdaterTest, RelaunchReportsAProgramThatCannotRun) {
    const auto failed = updater::relaunch({case_dir_ / "absent", {"absent"}});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "cannot relaunch " + (case_dir_ / "absent").string() + ": No such file or directory");
}

// ---- refusals: nothing is replaced ------------------------------------------

std::string decode_base64(const std::string& text) {
    // The decoded size is at most three quarters of the text, so text.size() bytes is always
    // enough.
    std::string bytes(text.size(), '\0');
    const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
    // EVP_DecodeBlock also counts the zero bytes that stand for '=' padding, so those are trimmed
    // below. A signature file ends in a newline, so none of its real bytes are cut.
    bytes.resize(static_cast<std::size_t>(size));
    while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    return bytes;
}

// One way an update must be refused. publish sets up the routes for the case, and error_prefix is
// how the error must start.
struct Refusal {
    const char* name;
    std::function<void()> publish;  // the manifest and package of the case
    std::string error_prefix;
};

void serve_good_package() { suite->server->set("/package", answer(200, new_program)); }

// Each case serves a manifest and package that must fail a different check: no signature, a
// non-signature, a changed package, another key, an edited trusted comment, or a plain-HTTP
// address reached directly or through a redirect.
const std::vector<Refusal> refusals = {
    {"unsigned",
     [] {
         serve_good_package();
         publish(manifest("0.2.0", url("/package"), ""));
     },
     "update package is not signed"},
    {"not_a_signature",
     [] {
         serve_good_package();
         publish(manifest("0.2.0", url("/package"), base64("untrusted comment: x\nnope\n")));
     },
     "invalid update signature: not a minisign signature file"},
    {"tampered_package",
     [] {
         // The extra line is appended after signing, so the signature no longer covers the bytes
         // served.
         suite->server->set("/package", answer(200, new_program + "rm -rf ~\n"));
         publish(manifest("0.2.0", url("/package"), sign("trusted")));
     },
     "update signature does not match the package"},
    {"another_key",
     [] {
         serve_good_package();
         publish(manifest("0.2.0", url("/package"), sign("other")));
     },
     "update package is signed by another key (key id "},
    {"edited_trusted_comment",
     [] {
         serve_good_package();
         std::string file = decode_base64(sign("trusted"));
         // Base64 lines contain no dots, so the first "0.2.0" in the file is the one in the
         // trusted comment. Changing it to "9.9.9" breaks the global signature over that comment.
         file.replace(file.find("0.2.0"), 5, "9.9.9");
         publish(manifest("0.2.0", url("/package"), base64(file)));
     },
     "update signature's trusted comment has been altered"},
    {"package_over_http",
     [] {
         serve_good_package();
         publish(manifest("0.2.0", url("/package", "http"), sign("trusted")));
     },
     "update address must use HTTPS: http://localhost:"},
    {"redirect_to_http",
     [] {
         serve_good_package();
         suite->server->set("/moved", redirect(url("/package", "http")));
         publish(manifest("0.2.0", url("/moved"), sign("trusted")));
     },
     "update address must use HTTPS: http://localhost:"},
};

void PrintTo(const Refusal& r, std::ostream* out) { *out << r.name; }

class UpdaterRefusalTest : public UpdaterTest, public testing::WithParamInterface<Refusal> {};

// Whatever the reason for refusing, the target keeps its old contents and its 0750 mode, and no
// other file is left in the case directory.
TEST_P(UpdaterRefusalTest, RefusesAndReplacesNothing) {
    GetParam().publish();
    const auto installed = wait(updater::install_latest(config(), [](const updater::DownloadEvent&) {}));
    ASSERT_FALSE(installed.has_value());
    EXPECT_TRUE(installed.error().starts_with(GetParam().error_prefix)) << installed.error();
    EXPECT_EQ(read_file(target_), old_program);
    EXPECT_EQ(fs::status(target_).permissions(), fs::perms(0750));
    EXPECT_EQ(files_in(case_dir_), std::vector<fs::path>{"drovane-capture"});
}

INSTANTIATE_TEST_SUITE_P(Packages, UpdaterRefusalTest, testing::ValuesIn(refusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
