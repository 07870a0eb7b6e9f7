// CONNECT interception and HTTPS forwarding against loopback TLS origins,
// with curl and openssl as clients; the proxy's own routes.

#include "../support/proxy_harness.hpp"

#include <fstream>

#include "cert/ca.hpp"
#include "proxy/pem_items.hpp"

namespace drovane::proxy {
namespace {

using namespace testing_support;
namespace ssl = asio::ssl;

// A test CA, a leaf it issued for localhost and 127.0.0.1, and a self-signed
// certificate nobody trusts.
struct TestPki {
    // Paths of the files openssl writes into the given directory, filled in only after the script
    // succeeds.
    std::filesystem::path ca_cert, leaf_cert, leaf_key, self_cert, self_key;

    explicit TestPki(const std::filesystem::path& dir) {
        const std::string d = dir.string();
        // Shared key options: P-256 EC keys, unencrypted, valid for two days.
        const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2";
        std::ofstream(dir / "leaf.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
        // Three openssl steps run in one shell line. They make a self-signed CA with cert-signing
        // usage, then a leaf key and CSR signed by that CA using leaf.ext, then a separate
        // self-signed certificate for localhost. The && chain stops at the first failing step.
        const std::string script =
            "cd " + d + " && openssl req -x509" + key + " -keyout ca.key -out ca.pem -subj /CN=Test-Origin-CA" +
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign" +
            " && openssl req" + key + " -keyout leaf.key -out leaf.csr -subj /CN=localhost" +
            " && openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2" +
            " -extfile leaf.ext -out leaf.pem && openssl req -x509" + key +
            " -keyout self.key -out self.pem -subj /CN=localhost -addext subjectAltName=DNS:localhost";
        const std::string quiet = "(" + script + ") >/dev/null 2>&1";
        // Output is discarded, so a failure shows only as this exception, raised on a nonzero exit
        // status.
        if (std::system(quiet.c_str()) != 0) throw std::runtime_error("openssl could not make the test PKI");
        ca_cert = dir / "ca.pem";
        leaf_cert = dir / "leaf.pem";
        leaf_key = dir / "leaf.key";
        self_cert = dir / "self.pem";
        self_key = dir / "self.key";
    }
};

// Answers one request per connection with its own request head as the body.
Origin::Serve tls_echo(const std::filesystem::path& cert, const std::filesystem::path& key) {
    // The context lives in a shared_ptr captured by the handler. It therefore outlives this
    // function, and every connection the handler serves reuses it.
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    context->use_certificate_chain_file(cert.string());
    context->use_private_key_file(key.string(), ssl::context::pem);
    return [context](tcp::socket& socket) {
        ssl::stream<tcp::socket&> stream(socket, *context);
        boost::system::error_code error;
        stream.handshake(ssl::stream_base::server, error);
        // A failed handshake ends the connection without any HTTP answer.
        if (error) return;
        std::string pending;
        const std::string request = read_message(stream, pending);
        // The body is the request head without its blank line, so tests can inspect exactly what
        // the proxy sent upstream.
        const std::string head = request.substr(0, request.find("\r\n\r\n"));
        const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                     std::to_string(head.size()) + "\r\n\r\n" + head;
        // Write and shutdown report into error instead of throwing, so a client that has already
        // gone does not throw out of the handler.
        asio::write(stream, asio::buffer(response), error);
        stream.shutdown(error);
    };
}

class ProxyHttpsTest : public ::testing::Test {
protected:
    // Points DROVANE_EXTRA_CA_FILE at the test CA, overwriting any earlier value, for the duration
    // of each test; TearDown removes it again.
    void SetUp() override { setenv("DROVANE_EXTRA_CA_FILE", pki.ca_cert.c_str(), 1); }

    // The proxy's root, created on first use (as the first CONNECT would).
    std::string proxy_ca() const {
        // load_or_create_ca leaves a CA in ca_dir, and the returned path is then built under this
        // fixture's temp directory.
        EXPECT_TRUE(cert::load_or_create_ca(cert::ca_dir()));
        return (temp.path() / "drovane-capture-ca" / "ca_cert.pem").string();
    }
    void TearDown() override { unsetenv("DROVANE_EXTRA_CA_FILE"); }


    // Runs curl through the proxy, trusting the proxy's root via --cacert. Stderr is joined to
    // stdout, so curl's own errors show up in the returned text, and url may carry extra curl
    // options ahead of the URL.
    std::string curl(std::uint16_t proxy_port, const std::string& url) const {
        return command_output("curl -s -S --max-time 20 -x http://127.0.0.1:" + std::to_string(proxy_port) +
                              " --cacert " + proxy_ca() + " " + url + " 2>&1");
    }

    // Sends CONNECT on a fresh connection and reads the answer head.
    std::string connect_tunnel(tcp::socket& socket, const std::string& authority) {
        // The Host line repeats the authority, and read_message returns the proxy's answer to the
        // CONNECT.
        asio::write(socket, asio::buffer("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n"));
        std::string pending;
        return read_message(socket, pending);
    }

    // temp is declared before pki, and members are built in declaration order. The directory
    // therefore exists when TestPki runs openssl inside it.
    TempDir temp;
    TestPki pki{temp.path()};
    util::Runtime runtime;
    asio::io_context client_context;
};

TEST_F(ProxyHttpsTest, CurlGetsTheOriginThroughAnInterceptedTunnel) {
    Origin origin(tls_echo(pki.leaf_cert, pki.leaf_key));
    RunningProxy proxy(runtime);
    const std::string port = std::to_string(origin.port);

    // curl checks the proxy's certificate for localhost against the proxy root. The echoed body
    // shows what reached the origin.
    const std::string body = curl(proxy.port, "https://localhost:" + port + "/path?q=1");
    EXPECT_TRUE(body.starts_with("GET /path?q=1 HTTP/1.1\r\n")) << body;
    // Not 443: the rebuilt Host carries the port.
    EXPECT_NE(body.find("\r\nHost: localhost:" + port), std::string::npos) << body;

    const auto events = proxy.log->wait_for(2);
    ASSERT_EQ(events.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<SessionCreated>(events[0]));
    const auto& updated = detail_of(events[1]);
    EXPECT_EQ(updated.status, 200);
    EXPECT_TRUE(updated.decrypted);
    EXPECT_EQ(updated.scheme, "HTTPS");
    EXPECT_EQ(updated.host, "localhost");
    // The recorded host and url omit the origin port, while the upstream Host line keeps it.
    EXPECT_EQ(updated.url, "https://localhost/path?q=1");
    EXPECT_EQ(updated.response_body, body);
}

TEST_F(ProxyHttpsTest, OpensslClientVerifiesTheProxyLeafAndIsAnswered) {
    Origin origin(tls_echo(pki.leaf_cert, pki.leaf_key));
    RunningProxy proxy(runtime);
    // openssl s_client tunnels through the proxy, aborts on any verification failure, and sends a
    // request whose Host names another site. timeout caps the run at 20 seconds.
    const std::string output = command_output(
        "printf 'GET /s HTTP/1.1\\r\\nHost: elsewhere.example\\r\\nConnection: close\\r\\n\\r\\n' | timeout 20 "
        "openssl s_client -quiet -verify_return_error -proxy 127.0.0.1:" + std::to_string(proxy.port) +
        " -connect localhost:" + std::to_string(origin.port) + " -servername localhost -CAfile " + proxy_ca() +
        " 2>&1");
    EXPECT_NE(output.find("HTTP/1.1 200 OK"), std::string::npos) << output;
    // The request's own Host names another site; it still goes to the tunnel's host.
    EXPECT_NE(output.find("Host: localhost:" + std::to_string(origin.port)), std::string::npos) << output;
    EXPECT_EQ(output.find("elsewhere.example"), std::string::npos) << output;
}

TEST_F(ProxyHttpsTest, UntrustedOriginGets502WithTheHandshakeError) {
    // With the extra CA variable removed, the origin's self-signed certificate must fail the
    // proxy's upstream handshake, as the assertions below require.
    unsetenv("DROVANE_EXTRA_CA_FILE");
    Origin origin(tls_echo(pki.self_cert, pki.self_key));
    RunningProxy proxy(runtime);
    // The -w option rides in the url argument and appends the status after the body, giving text
    // such as "tls handshake error: ... 502".
    const std::string body = curl(proxy.port, "-w ' %{http_code}' https://localhost:" + std::to_string(origin.port) + "/");
    EXPECT_TRUE(body.starts_with("tls handshake error: ")) << body;
    EXPECT_TRUE(body.ends_with(" 502")) << body;

    const auto events = proxy.log->wait_for(2);
    ASSERT_EQ(events.size(), 2u);
    const auto& updated = detail_of(events[1]);
    EXPECT_EQ(updated.status, 502);
    EXPECT_TRUE(updated.error && updated.error->starts_with("tls handshake error: "));
    // The record still counts as decrypted even though the upstream handshake failed.
    EXPECT_TRUE(updated.decrypted);
}

TEST_F(ProxyHttpsTest, PlainHttpInsideATunnelFailsTheHandshakeWithoutASession) {
    RunningProxy proxy(runtime);
    auto client = connect_to(client_context, proxy.port);
    // A CONNECT to port 80 is still answered 200, with a lowercase keep-alive header.
    const std::string answer = connect_tunnel(client, "localhost:80");
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
    EXPECT_NE(answer.find("\r\nconnection: keep-alive\r\n"), std::string::npos) << answer;
    // Plain HTTP sent where the proxy expects a TLS client hello fails its handshake, which yields
    // one Error event and no session.
    asio::write(client, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n")));
    read_to_end(client);

    const auto events = proxy.log->wait_for(1);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<Error>(events[0]));
    EXPECT_TRUE(std::get<Error>(events[0]).message.starts_with("TLS handshake failed: "))
        << std::get<Error>(events[0]).message;
}

TEST_F(ProxyHttpsTest, OpenTunnelKeepsForwardingAfterStop) {
    Origin origin(tls_echo(pki.leaf_cert, pki.leaf_key));
    RunningProxy proxy(runtime);
    auto socket = connect_to(client_context, proxy.port);
    connect_tunnel(socket, "localhost:" + std::to_string(origin.port));

    // The client trusts only the proxy root and checks that the leaf names localhost.
    ssl::context trust(ssl::context::tls_client);
    trust.load_verify_file(proxy_ca());
    ssl::stream<tcp::socket&> tunnel(socket, trust);
    tunnel.set_verify_mode(ssl::verify_peer);
    tunnel.set_verify_callback(ssl::host_name_verification("localhost"));
    // Sends localhost as the SNI name, matching the name the verify callback checks.
    SSL_set_tlsext_host_name(tunnel.native_handle(), "localhost");
    tunnel.handshake(ssl::stream_base::client);

    const std::string request = "GET /again HTTP/1.1\r\nHost: localhost\r\n\r\n";
    std::string pending;
    asio::write(tunnel, asio::buffer(request));
    EXPECT_TRUE(read_message(tunnel, pending).starts_with("HTTP/1.1 200 OK"));
    // After stop, the open tunnel still serves a second request. The log then ends with four
    // events, a created and an updated event for each request.
    ASSERT_TRUE(proxy.stop());
    asio::write(tunnel, asio::buffer(request));
    const std::string second = read_message(tunnel, pending);
    EXPECT_TRUE(second.starts_with("HTTP/1.1 200 OK")) << second;
    EXPECT_EQ(proxy.log->wait_for(4).size(), 4u);
}

struct ConnectRefusal {
    std::string target;
    std::string body;
};

class ConnectRefusalTest : public ProxyHttpsTest, public ::testing::WithParamInterface<ConnectRefusal> {};

// Malformed CONNECT authorities get 400 with the reason as the body and no event. The sleep gives
// a stray event time to arrive before the log is checked.
TEST_P(ConnectRefusalTest, Answers400WithTheReasonAndNoEvent) {
    RunningProxy proxy(runtime);
    auto client = connect_to(client_context, proxy.port);
    const std::string answer = connect_tunnel(client, GetParam().target);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + GetParam().body)) << answer;
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(proxy.log->all().empty());
}

// The cases are an unclosed IPv6 bracket, trailing text after the bracket, an empty host, a port
// above 65535, and a target with no authority.
INSTANTIATE_TEST_SUITE_P(Authorities, ConnectRefusalTest,
                         ::testing::Values(ConnectRefusal{"[::1", "unclosed IPv6 bracket"},
                                           ConnectRefusal{"[::1]x", "invalid format after IPv6 brackets"},
                                           ConnectRefusal{":443", "empty host in authority"},
                                           ConnectRefusal{"example.com:99999", "invalid port"},
                                           ConnectRefusal{"/", "missing authority in CONNECT"}));

TEST_F(ProxyHttpsTest, UnusableCaDirectoryRefusesTheTunnel) {
    // A regular file placed where the CA directory should be makes CA loading fail. CONNECT then
    // gets 500 with a generic body, while the cause goes to a single Error event.
    std::ofstream(temp.path() / "drovane-capture-ca") << "not a directory";
    RunningProxy proxy(runtime);
    auto client = connect_to(client_context, proxy.port);
    const std::string answer = connect_tunnel(client, "example.com:443");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 500")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nproxy configuration error")) << answer;
    const auto events = proxy.log->wait_for(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::get<Error>(events[0]).message.starts_with("failed to load CA: "));
}

struct RouteCase {
    std::string request_line;
    std::string status_line;
    std::string body;  // "" when checked separately
};

class ProxyRoutesTest : public ProxyHttpsTest, public ::testing::WithParamInterface<RouteCase> {};

// Origin-form requests go to the proxy's own routes, and the test checks that they add nothing to
// the log.
TEST_P(ProxyRoutesTest, AnswersOriginFormRequestsWithoutEvents) {
    RunningProxy proxy(runtime);
    auto client = connect_to(client_context, proxy.port);
    asio::write(client, asio::buffer(GetParam().request_line + "\r\nHost: proxy\r\n\r\n"));
    std::string pending;
    const std::string answer = read_message(client, pending);
    EXPECT_TRUE(answer.starts_with(GetParam().status_line)) << answer;
    const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
    if (!GetParam().body.empty()) EXPECT_EQ(body, GetParam().body);
    if (GetParam().body.empty()) {  // a certificate download
        // The served body must equal the DER bytes of the first PEM item in the proxy root file,
        // sent with a CA certificate content type and a download filename.
        std::ifstream file(proxy_ca());
        const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        auto items = read_pem_items(pem);
        ASSERT_TRUE(items && !items->empty());
        EXPECT_EQ(body, items->front().der);
        EXPECT_NE(answer.find("application/x-x509-ca-cert"), std::string::npos);
        EXPECT_NE(answer.find("attachment; filename=\"drovane-ca.crt\""), std::string::npos);
    }
    EXPECT_TRUE(proxy.log->all().empty());
}

// The root path returns an HTML page, and /cert with a query as well as /ca.crt both serve the
// certificate. /cert/ with a trailing slash is 404, and any method other than GET gets 405, even
// with the "*" target.
INSTANTIATE_TEST_SUITE_P(
    Routes, ProxyRoutesTest,
    ::testing::Values(
        RouteCase{"GET / HTTP/1.1", "HTTP/1.1 200 OK",
                  "<!doctype html><html><head><meta charset=\"utf-8\"><title>Drovane Capture</title></head><body>"
                  "<h1>Drovane Capture proxy is running</h1><p>Download CA certificate: <a href=\"/cert\">/cert</a>"
                  "</p><p>Proxy: 127.0.0.1:0</p></body></html>"},
        RouteCase{"GET /cert?download=1 HTTP/1.1", "HTTP/1.1 200 OK", ""},
        RouteCase{"GET /ca.crt HTTP/1.1", "HTTP/1.1 200 OK", ""},
        RouteCase{"GET /cert/ HTTP/1.1", "HTTP/1.1 404",
                  "Drovane proxy helper route not found. Use /cert to download the CA certificate."},
        RouteCase{"POST /nowhere HTTP/1.1", "HTTP/1.1 405", "Only GET is supported for direct proxy helper routes"},
        RouteCase{"OPTIONS * HTTP/1.1", "HTTP/1.1 405", "Only GET is supported for direct proxy helper routes"}));

}  // namespace
}  // namespace drovane::proxy
