// Leaves and upstream trust in real TLS handshakes on loopback.

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include "../unit/cert_test_support.hpp"
#include "cert/leaf.hpp"
#include "cert/roots.hpp"

namespace drovane::cert {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using testing::EnvVar;
using testing::ScratchDir;

Result<TlsServerContext> server_context(const std::string& cert_pem, const std::string& key_pem) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    context->set_options(ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    boost::system::error_code error;
    context->use_certificate_chain(asio::buffer(cert_pem), error);
    if (!error) context->use_private_key(asio::buffer(key_pem), ssl::context::pem, error);
    if (error) return fail(error.message());
    return context;
}

// Serves one TLS connection on loopback with `context`, answering "hello".
class OneShotServer {
public:
    explicit OneShotServer(TlsServerContext context)
        : context_(std::move(context)), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this] {
            ssl::stream<tcp::socket> stream(io_, *context_);
            boost::system::error_code error;
            acceptor_.accept(stream.next_layer(), error);
            if (!error) stream.handshake(ssl::stream_base::server, error);
            if (!error) asio::write(stream, asio::buffer(std::string("hello")), error);
            if (!error) stream.shutdown(error);
        });
    }
    ~OneShotServer() { thread_.join(); }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::io_context io_;
    TlsServerContext context_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

// Connects as a verifying client trusting only the upstream anchors; the
// handshake's error text, or "hello" read from the server.
std::string fetch(std::uint16_t port, const std::string& host) {
    asio::io_context io;
    ssl::context context(ssl::context::tls_client);
    if (auto trusted = add_upstream_trust(context); !trusted) return trusted.error();
    context.set_verify_mode(ssl::verify_peer);
    ssl::stream<tcp::socket> stream(io, context);
    stream.set_verify_callback(ssl::host_name_verification(host));
    SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
    stream.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    boost::system::error_code error;
    stream.handshake(ssl::stream_base::client, error);
    if (error) return "handshake: " + error.message();
    std::string reply(5, '\0');
    asio::read(stream, asio::buffer(reply), error);
    return error ? "read: " + error.message() : reply;
}

constexpr const char* verify_failed = "handshake: certificate verify failed";

class UpstreamTrust : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        auto loaded = load_or_create_ca(scratch_.ca_dir());
        ASSERT_TRUE(loaded) << loaded.error();
        ca_.emplace(std::move(*loaded));
    }

    // A context for the host's leaf, through the cache as the tunnel gets it.
    TlsServerContext context_for(const char* host) {
        auto leaf = leaf_for_host(*ca_, cache_, host);
        EXPECT_TRUE(leaf) << leaf.error();
        auto context = cache_.tls_context_for(host, *leaf, server_context);
        EXPECT_TRUE(context) << context.error();
        return *context;
    }

    ScratchDir scratch_;
    std::optional<CertificateAuthority> ca_;
    LeafCertificateCache cache_;
};

TEST_P(UpstreamTrust, APrivateCaIsTrustedOnlyThroughTheExtraFile) {
    const char* host = GetParam();
    {
        EnvVar unset(extra_ca_file_variable, nullptr);
        OneShotServer server(context_for(host));
        const std::string answer = fetch(server.port(), host);
        EXPECT_TRUE(answer.starts_with(verify_failed)) << answer;
    }
    const auto extra_file = scratch_.path() / "extra.pem";
    testing::write_file(extra_file, ca_->cert_pem);
    EnvVar extra(extra_ca_file_variable, extra_file.c_str());
    {
        OneShotServer server(context_for(host));
        EXPECT_EQ(fetch(server.port(), host), "hello");
    }
    {
        // The same cached context serves a second connection; the name is still checked.
        OneShotServer server(context_for(host));
        const std::string answer = fetch(server.port(), "not-" + std::string(host) + ".example");
        EXPECT_TRUE(answer.starts_with(verify_failed)) << answer;
    }
    {
        // The file now names another CA (of the same name, so OpenSSL's text
        // varies): ours is no longer trusted.
        ScratchDir other;
        auto other_ca = load_or_create_ca(other.ca_dir());
        ASSERT_TRUE(other_ca);
        testing::write_file(extra_file, other_ca->cert_pem);
        OneShotServer server(context_for(host));
        const std::string answer = fetch(server.port(), host);
        EXPECT_TRUE(answer.starts_with("handshake: ")) << answer;
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, UpstreamTrust, ::testing::Values("localhost", "127.0.0.1"),
                         [](const auto& info) { return std::string(info.param[0] == 'l' ? "name" : "ipv4"); });

TEST(UpstreamTrustSetup, CompilesInThePublicRootsAndReportsABadExtraFile) {
    EXPECT_GT(builtin_root_count(), 100u);
    ScratchDir scratch;
    const auto missing = scratch.path() / "absent.pem";
    const auto empty = scratch.path() / "empty.pem";
    const auto no_certificate = scratch.path() / "key.pem";
    testing::write_file(empty, "");
    testing::write_file(no_certificate, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
        {missing, "No such file or directory"},
        {empty, "no certificate found"},
        {no_certificate, "no certificate found"},
    };
    for (const auto& [file, cause] : cases) {
        EnvVar extra(extra_ca_file_variable, file.c_str());
        ssl::context context(ssl::context::tls_client);
        EXPECT_EQ(add_upstream_trust(context),
                  fail("failed to read DROVANE_EXTRA_CA_FILE " + file.string() + ": " + cause));
    }
}

}  // namespace
}  // namespace drovane::cert
