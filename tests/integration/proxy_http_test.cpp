// Plain forwarding through the running proxy, with loopback origins and real
// clients (raw sockets and curl).

#include "../support/proxy_harness.hpp"

#include <fstream>

namespace drovane::proxy {
namespace {

using namespace testing_support;

// Each test gets its own temp directory, a runtime for the proxy and a separate io_context for the
// blocking client sockets. The test's own socket calls therefore run on a context of their own,
// apart from the proxy's runtime.
class ProxyHttpTest : public ::testing::Test {
protected:
    TempDir temp;
    util::Runtime runtime;
    asio::io_context client_context;
};

std::string origin_url(std::uint16_t port, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

TEST_F(ProxyHttpTest, ForwardsAbsoluteFormAndRecordsTheExchange) {
    // The origin appends each raw request it receives here. The vector is shared so the test can
    // read it after the origin's handler has run.
    auto requests = std::make_shared<std::vector<std::string>>();
    Origin origin(Origin::answering(
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nX-Z: caf\xc3\xa9\r\n\r\nhello", requests));
    RunningProxy proxy(runtime);

    auto client = connect_to(client_context, proxy.port);
    const std::string host = "127.0.0.1:" + std::to_string(origin.port);
    // The request uses absolute form with a Host header naming a different site and a repeated X-A
    // header. This lets the test check which Host goes upstream and how duplicate headers are
    // recorded.
    asio::write(client, asio::buffer("GET " + origin_url(origin.port, "/a?b=1") +
                                     " HTTP/1.1\r\nHost: other.example\r\nX-A: 1\r\nX-B: 2\r\nX-A: 3\r\n\r\n"));
    std::string pending;
    const std::string response = read_message(client, pending);
    EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\n")) << response;
    EXPECT_TRUE(response.ends_with("\r\n\r\nhello")) << response;

    ASSERT_EQ(requests->size(), 1u);
    const std::string& upstream = requests->front();
    // Upstream, the target is cut down to origin form, and Host comes from the URI's authority
    // rather than from the client's Host header.
    EXPECT_TRUE(upstream.starts_with("GET /a?b=1 HTTP/1.1\r\n")) << upstream;
    EXPECT_NE(upstream.find("Host: " + host + "\r\n"), std::string::npos) << upstream;
    EXPECT_EQ(upstream.find("other.example"), std::string::npos) << upstream;

    // wait_for(2) blocks until two events arrive: one when the request is seen and one when the
    // response completes.
    const auto events = proxy.log->wait_for(2);
    ASSERT_EQ(events.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<SessionCreated>(events[0]));
    ASSERT_TRUE(std::holds_alternative<SessionUpdated>(events[1]));
    const auto& created = detail_of(events[0]);
    const auto& updated = detail_of(events[1]);
    EXPECT_EQ(created.id, updated.id);
    // The session id is checked only by its length of 36 characters, and both events must carry
    // the same id.
    EXPECT_EQ(created.id.size(), 36u);
    // At creation no status is known yet; it appears only in the update.
    EXPECT_FALSE(created.status);
    EXPECT_EQ(created.scheme, "HTTP");
    EXPECT_EQ(created.host, host);
    EXPECT_EQ(created.path, "/a?b=1");
    EXPECT_EQ(created.url, "http://" + host + "/a?b=1");
    EXPECT_EQ(created.remote_address.rfind("127.0.0.1:", 0), 0u);
    // Recorded request headers are lowercased and keep the client's Host as it was sent. Both X-A
    // values stay in their order, and x-b ends up after the two x-a entries even though the client
    // sent it between them.
    const std::vector<capture::HeaderPair> request_pairs{
        {"host", "other.example"}, {"x-a", "1"}, {"x-a", "3"}, {"x-b", "2"}};
    EXPECT_EQ(created.request_headers, request_pairs);
    EXPECT_EQ(updated.status, 200);
    EXPECT_TRUE(updated.duration_ms);
    EXPECT_EQ(updated.response_body, "hello");
    EXPECT_EQ(updated.response_body_kind, "text");
    EXPECT_EQ(updated.content_type, "text/plain");
    EXPECT_EQ(updated.size, 5u);
    // The X-Z value carries bytes outside ASCII, and the record holds an empty string for it.
    EXPECT_EQ(updated.response_headers.back(), (capture::HeaderPair{"x-z", ""}));
}

// One parameter set holds the request target to send, the status line the answer must start with,
// and the error text expected both as the response body and in the recorded update.
struct RefusalCase {
    std::string target;
    std::string status_line;
    std::string error;
};

class ProxyRefusalTest : public ProxyHttpTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ProxyRefusalTest, AnswersWithTheErrorAndRecordsBothEvents) {
    // A port that was just free: nothing listens there.
    std::uint16_t closed_port;
    {
        // Binding port 0 lets the OS choose a free port. The acceptor closes at the end of the
        // block, which leaves a port that refuses connections.
        tcp::acceptor probe(client_context, {asio::ip::make_address("127.0.0.1"), 0});
        closed_port = probe.local_endpoint().port();
    }
    RunningProxy proxy(runtime);
    std::string target = GetParam().target;
    if (auto at = target.find("CLOSED"); at != std::string::npos) target.replace(at, 6, std::to_string(closed_port));

    auto client = connect_to(client_context, proxy.port);
    asio::write(client, asio::buffer("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string pending;
    const std::string response = read_message(client, pending);
    EXPECT_TRUE(response.starts_with(GetParam().status_line)) << response;
    EXPECT_TRUE(response.ends_with("\r\n\r\n" + GetParam().error)) << response;
    // Error answers carry no content-type header in either spelling.
    EXPECT_EQ(response.find("content-type"), std::string::npos);
    EXPECT_EQ(response.find("Content-Type"), std::string::npos);

    const auto events = proxy.log->wait_for(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<SessionCreated>(events[0]));
    const auto& updated = detail_of(events[1]);
    EXPECT_EQ(updated.error, GetParam().error);
    // Characters 9 to 11 of the status line hold the code, so "HTTP/1.1 502" gives 502.
    EXPECT_EQ(updated.status, std::stoi(GetParam().status_line.substr(9, 3)));
    EXPECT_TRUE(updated.duration_ms);
}

// The first two targets fail URI parsing with 400. The third points at the closed port and gets
// 502 with the connect error text.
INSTANTIATE_TEST_SUITE_P(
    Failures, ProxyRefusalTest,
    ::testing::Values(RefusalCase{"example.com:80", "HTTP/1.1 400", "missing scheme in absolute URI"},
                      RefusalCase{"http:///x", "HTTP/1.1 400", "missing host in absolute URI"},
                      RefusalCase{"http://127.0.0.1:CLOSED/", "HTTP/1.1 502", "connection error: Connection refused"}));

TEST_F(ProxyHttpTest, BadTargetRecordHasNoHostOrPath) {
    RunningProxy proxy(runtime);
    auto client = connect_to(client_context, proxy.port);
    asio::write(client, asio::buffer(std::string("GET example.com:80 HTTP/1.1\r\nHost: x\r\n\r\n")));
    std::string pending;
    read_message(client, pending);
    const auto events = proxy.log->wait_for(2);
    ASSERT_EQ(events.size(), 2u);
    // The created and updated records compare equal here, status 400 included.
    EXPECT_EQ(detail_of(events[0]), detail_of(events[1]));
    EXPECT_EQ(detail_of(events[0]).status, 400);
    EXPECT_EQ(detail_of(events[0]).host, "");
    EXPECT_EQ(detail_of(events[0]).path, "");
    EXPECT_EQ(detail_of(events[0]).url, "http://");
}

TEST_F(ProxyHttpTest, GzipBodyReachesCurlByteForByte) {
    // Ten fixed leading bytes followed by 5000 generated filler bytes make a body of 5010 bytes.
    std::string gzip_body("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    for (int i = 0; i < 5000; ++i) gzip_body.push_back(static_cast<char>((i * 7919) % 256));
    // Chunked on purpose: the framing is re-encoded, the bytes must not change.
    std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n"
                           "Transfer-Encoding: chunked\r\n\r\n";
    // Splits the body into 1000-byte chunks with hex sizes. The 5010 bytes give five chunks sized
    // "3e8" and one chunk sized "a" holding 10 bytes, followed by the zero-length terminator.
    for (std::size_t at = 0; at < gzip_body.size(); at += 1000) {
        const auto piece = gzip_body.substr(at, 1000);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        response += size + piece + "\r\n";
    }
    response += "0\r\n\r\n";
    auto requests = std::make_shared<std::vector<std::string>>();
    Origin origin(Origin::answering(response, requests));
    RunningProxy proxy(runtime);

    const auto saved = temp.path() / "body.gz";
    // Without --compressed, curl stores the body as received, and -w prints only the status code.
    // The saved file can therefore be compared byte for byte.
    const std::string output = command_output("curl -s -o " + saved.string() + " -w '%{http_code}' -x http://127.0.0.1:" +
                                              std::to_string(proxy.port) + " " + origin_url(origin.port, "/data"));
    EXPECT_EQ(output, "200");
    std::ifstream file(saved, std::ios::binary);
    const std::string received((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(received, gzip_body);

    const auto events = proxy.log->wait_for(2);
    ASSERT_EQ(events.size(), 2u);
    const auto& updated = detail_of(events[1]);
    // The recorded kind follows the Content-Type (json) even though the body is gzip-encoded.
    EXPECT_EQ(updated.response_body_kind, "json");
    // The recorded body holds only the first byte, while size counts all 5010 bytes.
    EXPECT_EQ(updated.response_body, "\x1f");
    EXPECT_EQ(updated.size, gzip_body.size());
}

TEST_F(ProxyHttpTest, ServerSentEventReachesClientWhileOriginHoldsTheResponse) {
    // The origin sends the head and first event, then blocks on this shared future until the test
    // releases it. The first event can therefore reach the client only if the proxy forwards
    // before the response ends.
    std::promise<void> release;
    auto released = release.get_future().share();
    Origin origin([released](tcp::socket& socket) {
        std::string pending;
        read_message(socket, pending);
        asio::write(socket, asio::buffer(std::string("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                                                     "Connection: close\r\n\r\ndata: first\n\n")));
        released.wait();
        asio::write(socket, asio::buffer(std::string("data: last\n\n")));
        socket.shutdown(tcp::socket::shutdown_both);
    });
    RunningProxy proxy(runtime);

    auto client = connect_to(client_context, proxy.port);
    asio::write(client, asio::buffer("GET " + origin_url(origin.port, "/events") + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string seen;
    boost::system::error_code error;
    // Reads until the first event has arrived or the socket reports an error. read_some may return
    // only part of the data, hence the loop.
    while (seen.find("data: first\n\n") == std::string::npos && !error) {
        std::array<char, 1024> chunk;
        seen.append(chunk.data(), client.read_some(asio::buffer(chunk), error));
    }
    EXPECT_NE(seen.find("data: first\n\n"), std::string::npos) << seen;
    EXPECT_EQ(proxy.log->all().size(), 1u);  // created only: the exchange is still running

    // Releasing the origin lets it send the last event and shut the socket. With Connection:
    // close, the body ends where the stream ends, so read_to_end collects the rest.
    release.set_value();
    seen += read_to_end(client);
    EXPECT_TRUE(seen.ends_with("data: first\n\ndata: last\n\n")) << seen;
    const auto events = proxy.log->wait_for(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(detail_of(events[1]).response_body, "data: first\n\ndata: last\n\n");
}

TEST_F(ProxyHttpTest, LargeBodiesStreamBothWaysAndOnlyTheWindowIsKept) {
    // The upload is 9 MiB and the download 3 MiB, both larger than the 512 KiB that the records
    // keep.
    const std::size_t upload_size = 9 * 1024 * 1024;
    const std::size_t download_size = 3 * 1024 * 1024;
    auto received = std::make_shared<std::size_t>(0);
    Origin origin([received, download_size](tcp::socket& socket) {
        std::string pending;
        *received = read_message(socket, pending).size();
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(download_size) + "\r\n\r\n";
        asio::write(socket, asio::buffer(head));
        asio::write(socket, asio::buffer(std::string(download_size, 'd')));
    });
    RunningProxy proxy(runtime);

    auto client = connect_to(client_context, proxy.port);
    const std::string head = "POST " + origin_url(origin.port, "/up") + " HTTP/1.1\r\nHost: x\r\nContent-Type: "
                             "text/plain\r\nContent-Length: " + std::to_string(upload_size) + "\r\n\r\n";
    asio::write(client, asio::buffer(head));
    asio::write(client, asio::buffer(std::string(upload_size, 'u')));
    std::string pending;
    const std::string response = read_message(client, pending);
    // The body length is the total size minus the head and the four-byte blank line. If it equals
    // 3 MiB, the download arrived whole.
    EXPECT_EQ(response.size() - response.find("\r\n\r\n") - 4, download_size);

    const auto events = proxy.log->wait_for(2);
    ASSERT_EQ(events.size(), 2u);
    const auto& created = detail_of(events[0]);
    // Bodies above the window are marked "truncated" and cut to 512 KiB, while size still tracks
    // the full length. The request size is only checked to exceed 8 MiB.
    EXPECT_EQ(created.request_body_kind, "truncated");
    EXPECT_EQ(created.request_body.size(), 512u * 1024);
    EXPECT_GT(created.size, 8u * 1024 * 1024);
    const auto& updated = detail_of(events[1]);
    EXPECT_EQ(updated.response_body_kind, "truncated");
    EXPECT_EQ(updated.response_body.size(), 512u * 1024);
    EXPECT_EQ(updated.size, download_size);
    // The upstream request head plus the whole body.
    EXPECT_GT(*received, upload_size);
}

// Bytes that do not form an HTTP request must yield exactly one Error event and no session.
TEST_F(ProxyHttpTest, NonHttpClientProducesOneErrorAndNoSession) {
    RunningProxy proxy(runtime);
    auto client = connect_to(client_context, proxy.port);
    // The start of a TLS client hello sent straight to the proxy port.
    asio::write(client, asio::buffer(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15)));
    read_to_end(client);
    const auto events = proxy.log->wait_for(1);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<Error>(events[0]));
    EXPECT_FALSE(std::get<Error>(events[0]).message.empty());
    // Waits so that a late session event, if one were emitted, would be counted by the second
    // check.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(proxy.log->all().size(), 1u);
}

TEST_F(ProxyHttpTest, StopFreesThePortWhileKeepAliveConnectionIsStillServed) {
    auto requests = std::make_shared<std::vector<std::string>>();
    Origin origin(Origin::answering("HTTP/1.1 204 No Content\r\n\r\n", requests));
    RunningProxy proxy(runtime);
    auto client = connect_to(client_context, proxy.port);
    const std::string request = "GET " + origin_url(origin.port, "/") + " HTTP/1.1\r\nHost: x\r\n\r\n";
    std::string pending;
    asio::write(client, asio::buffer(request));
    EXPECT_TRUE(read_message(client, pending).starts_with("HTTP/1.1 204"));

    // After stop the listening port refuses new connections. The keep-alive connection accepted
    // earlier still forwards a second request, so the origin sees two.
    ASSERT_TRUE(proxy.stop());
    tcp::socket refused(client_context);
    boost::system::error_code error;
    refused.connect({asio::ip::make_address("127.0.0.1"), proxy.port}, error);
    EXPECT_EQ(error, asio::error::connection_refused);

    asio::write(client, asio::buffer(request));
    EXPECT_TRUE(read_message(client, pending).starts_with("HTTP/1.1 204"));
    EXPECT_EQ(requests->size(), 2u);
}

TEST_F(ProxyHttpTest, BindFailuresAreReported) {
    // Holding an acceptor on a free port makes the proxy's bind on the same port fail with
    // "Address already in use".
    tcp::acceptor holder(client_context, {asio::ip::make_address("127.0.0.1"), 0});
    auto [sender, receiver] = make_event_channel(runtime.executor());
    AppSettings settings;
    settings.listen_address = "127.0.0.1";
    settings.port = holder.local_endpoint().port();
    auto in_use = run_on(runtime, start_proxy(runtime.executor(), settings, sender));
    ASSERT_FALSE(in_use);
    EXPECT_EQ(in_use.error(), "failed to bind proxy: Address already in use");

    // An IPv4-mapped IPv6 address is only checked to fail with the bind prefix; the rest of the
    // message is not fixed.
    settings.listen_address = "::ffff:127.0.0.1";
    auto unresolvable = run_on(runtime, start_proxy(runtime.executor(), settings, sender));
    ASSERT_FALSE(unresolvable);
    EXPECT_TRUE(unresolvable.error().starts_with("failed to bind proxy: ")) << unresolvable.error();

    // A host name is accepted as the listen address, and port 0 lets it take any free port. The
    // started proxy must then stop successfully.
    settings.listen_address = "localhost";
    settings.port = 0;
    auto by_name = run_on(runtime, start_proxy(runtime.executor(), settings, sender));
    ASSERT_TRUE(by_name) << by_name.error();
    EXPECT_TRUE(run_on(runtime, by_name->stop()));
}

TEST_F(ProxyHttpTest, EventChannelKeepsEveryEventAndEndsAfterTheLastSender) {
    auto [sender, receiver] = make_event_channel(runtime.executor(), 2);
    // Each producer sends 50 Error events whose messages are their numbers, awaiting each send.
    // Two producers make 100 events.
    auto producer = [](EventSender events) -> asio::awaitable<void> {
        for (int i = 0; i < 50; ++i) {
            ProxyEvent event = Error{std::to_string(i)};
            co_await events.send(std::move(event));
        }
    };
    // The first producer gets a copy of sender and the second takes the original by move. Once
    // both coroutines end, no sender remains and the drain can finish.
    auto first = asio::co_spawn(runtime.executor(), producer(sender), asio::use_future);
    auto second = asio::co_spawn(runtime.executor(), producer(std::move(sender)), asio::use_future);
    auto log = std::make_shared<EventLog>();
    auto drained = asio::co_spawn(runtime.executor(), drain_events(std::move(receiver), log), asio::use_future);
    first.get();
    second.get();
    // The five-second bound turns a channel that never ends into a test failure instead of a hang.
    ASSERT_EQ(drained.wait_for(5s), std::future_status::ready);  // the receiver saw the end
    EXPECT_EQ(log->all().size(), 100u);
}

}  // namespace
}  // namespace drovane::proxy
