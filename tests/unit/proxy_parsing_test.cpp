// The proxy's pure decisions: listener address, request targets, CONNECT
// authorities, upstream host and port, header pairs and session records.

#include <gtest/gtest.h>

#include <boost/beast/http/fields.hpp>

#include "proxy/http.hpp"
#include "proxy/mitm.hpp"
#include "proxy/proxy.hpp"

namespace drovane::proxy {
namespace {

// One row of the bind_address table: the listener host text as configured, and the socket-address
// string expected with port 8899.
struct BindCase {
    std::string address;
    std::string expected;
};

class BindAddressTest : public testing::TestWithParam<BindCase> {};

TEST_P(BindAddressTest, FormsSocketAddressText) {
    EXPECT_EQ(bind_address(GetParam().address, 8899), GetParam().expected);
}

// A bare IPv6 literal gets brackets, and an already bracketed one is not bracketed twice. An empty
// host gives ":8899". The IPv4-mapped form with dots is written as given, so bracketing covers
// only the forms listed here, not every text that contains a colon.
INSTANTIATE_TEST_SUITE_P(Addresses, BindAddressTest,
                         testing::Values(BindCase{"0.0.0.0", "0.0.0.0:8899"}, BindCase{"", ":8899"},
                                         BindCase{"::", "[::]:8899"}, BindCase{"::1", "[::1]:8899"},
                                         BindCase{"[::1]", "[::1]:8899"}, BindCase{"localhost", "localhost:8899"},
                                         BindCase{"::ffff:127.0.0.1", "::ffff:127.0.0.1:8899"}));

struct UriCase {
    std::string uri;
    Result<http::AbsoluteUri> expected;
};

class ParseAbsoluteUriTest : public testing::TestWithParam<UriCase> {};

TEST_P(ParseAbsoluteUriTest, SplitsSchemeHostAndPath) {
    EXPECT_EQ(http::parse_absolute_uri(GetParam().uri), GetParam().expected);
}

// The scheme is upper-cased and the host keeps its case. User info and the fragment are dropped.
// An empty path becomes "/" and the query stays in the path. The port stays in host only when the
// URI gives one, written as a number, so 0443 becomes 443.
INSTANTIATE_TEST_SUITE_P(
    Targets, ParseAbsoluteUriTest,
    testing::Values(UriCase{"http://example.com/a?b=1", http::AbsoluteUri{"HTTP", "example.com", "/a?b=1"}},
                    UriCase{"http://example.com", http::AbsoluteUri{"HTTP", "example.com", "/"}},
                    UriCase{"http://example.com:8080/", http::AbsoluteUri{"HTTP", "example.com:8080", "/"}},
                    UriCase{"https://user:pw@Example.com:0443/x", http::AbsoluteUri{"HTTPS", "Example.com:443", "/x"}},
                    UriCase{"ftp://h/f", http::AbsoluteUri{"FTP", "h", "/f"}},
                    UriCase{"http://[::1]:8080/v6", http::AbsoluteUri{"HTTP", "[::1]:8080", "/v6"}},
                    UriCase{"http://h?q=1#frag", http::AbsoluteUri{"HTTP", "h", "/?q=1"}},
                    UriCase{"example.com:80", fail("missing scheme in absolute URI")},
                    UriCase{"example.com", fail("missing scheme in absolute URI")},
                    UriCase{"http:///path", fail("missing host in absolute URI")},
                    UriCase{"http://h:99999/", fail("invalid URI: invalid port")}));

// A space inside the host is rejected by the URI parser itself, so only the "invalid URI: " prefix
// is fixed; the rest of the text comes from that parser.
TEST(ParseAbsoluteUri, UnparseableTargetIsReported) {
    auto parsed = http::parse_absolute_uri("http://exa mple.com/");
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(parsed.error().starts_with("invalid URI: ")) << parsed.error();
}

struct UpstreamCase {
    std::string host;
    http::HostPort expected;
};

class UpstreamHostPortTest : public testing::TestWithParam<UpstreamCase> {};

TEST_P(UpstreamHostPortTest, SplitsAtThePortColon) {
    EXPECT_EQ(http::upstream_host_port(GetParam().host), GetParam().expected);
}

// Unlike parse_absolute_uri, this never fails. A port that is out of range or not numeric falls
// back to 80, a leading plus is accepted, and IPv6 brackets are removed from the returned host.
INSTANTIATE_TEST_SUITE_P(Hosts, UpstreamHostPortTest,
                         testing::Values(UpstreamCase{"example.com", {"example.com", 80}},
                                         UpstreamCase{"example.com:8080", {"example.com", 8080}},
                                         UpstreamCase{"example.com:+81", {"example.com", 81}},
                                         UpstreamCase{"example.com:99999", {"example.com", 80}},
                                         UpstreamCase{"example.com:x", {"example.com", 80}},
                                         UpstreamCase{"[::1]:8080", {"::1", 8080}},
                                         UpstreamCase{"[::1]", {"::1", 80}}));

// A row that pairs CONNECT authority text with either the parsed host and port or the exact error
// message.
struct AuthorityCase {
    std::string text;
    Result<mitm::Authority> expected;
};

class ParseAuthorityTest : public testing::TestWithParam<AuthorityCase> {};

TEST_P(ParseAuthorityTest, GivesHostAndPortOrTheReason) {
    EXPECT_EQ(mitm::parse_authority(GetParam().text), GetParam().expected);
}

// The default port here is 443. The host keeps its case and its trailing dot. A bare, unbracketed
// IPv6 literal is taken whole as the host with port 443. A bracketed host must be followed by
// nothing or by a colon and a port. An empty port, one above 65535, or one containing letters
// gives "invalid port".
INSTANTIATE_TEST_SUITE_P(
    Authorities, ParseAuthorityTest,
    testing::Values(AuthorityCase{"example.com:443", mitm::Authority{"example.com", 443}},
                    AuthorityCase{"example.com", mitm::Authority{"example.com", 443}},
                    AuthorityCase{"Example.COM.:8443", mitm::Authority{"Example.COM.", 8443}},
                    AuthorityCase{"example.com:+443", mitm::Authority{"example.com", 443}},
                    AuthorityCase{"[::1]:8443", mitm::Authority{"::1", 8443}},
                    AuthorityCase{"[::1]", mitm::Authority{"::1", 443}},
                    AuthorityCase{"::1", mitm::Authority{"::1", 443}},
                    AuthorityCase{"", fail("empty authority")},
                    AuthorityCase{"[::1", fail("unclosed IPv6 bracket")},
                    AuthorityCase{"[]:443", fail("empty host in authority")},
                    AuthorityCase{"[::1]x", fail("invalid format after IPv6 brackets")},
                    AuthorityCase{":443", fail("empty host in authority")},
                    AuthorityCase{"example.com:", fail("invalid port")},
                    AuthorityCase{"example.com:99999", fail("invalid port")},
                    AuthorityCase{"example.com:4x3", fail("invalid port")},
                    AuthorityCase{"[::1]:", fail("invalid port")}));

// Port 443 is left out of the Host header, and IPv6 hosts get their brackets back, undoing the
// stripping done by parse_authority.
TEST(UpstreamHostHeader, BracketsIpv6AndOmitsPort443) {
    EXPECT_EQ(mitm::upstream_host_header("example.com", 443), "example.com");
    EXPECT_EQ(mitm::upstream_host_header("example.com", 8443), "example.com:8443");
    EXPECT_EQ(mitm::upstream_host_header("::1", 8443), "[::1]:8443");
    EXPECT_EQ(mitm::upstream_host_header("::1", 443), "[::1]");
}

// The first three calls are dereferenced, which assumes they succeed; is_dns_name is false for
// both IPv4 and IPv6 literals. The rejected inputs cover a space, an empty label, a leading
// hyphen, a dotted quad with an octet above 255, and empty text.
TEST(ParseServerName, TellsDnsNamesFromAddressesAndRejectsTheRest) {
    EXPECT_TRUE(mitm::parse_server_name("api.example.com")->is_dns_name);
    EXPECT_FALSE(mitm::parse_server_name("127.0.0.1")->is_dns_name);
    EXPECT_FALSE(mitm::parse_server_name("::1")->is_dns_name);
    for (const char* bad : {"bad host", "a..b", "-a.com", "1.2.3.999", ""}) {
        auto name = mitm::parse_server_name(bad);
        ASSERT_FALSE(name) << bad;
        EXPECT_TRUE(name.error().starts_with("failed to parse server name for SNI: ")) << name.error();
    }
}

// Names are lower-cased and grouped under their first appearance, so "x-a" with value 3 follows
// "x-a" with value 1 and comes before "x-b". A value with non-ASCII bytes becomes an empty string,
// while a tab inside a value is kept.
TEST(HeaderPairs, GroupsByFirstOccurrenceAndBlanksUnprintableValues) {
    boost::beast::http::fields fields;
    fields.insert("X-A", "1");
    fields.insert("X-B", "2");
    fields.insert("x-a", "3");
    fields.insert("X-Bin", "caf\xc3\xa9");
    fields.insert("X-Tab", "a\tb");
    const std::vector<capture::HeaderPair> expected{
        {"x-a", "1"}, {"x-a", "3"}, {"x-b", "2"}, {"x-bin", ""}, {"x-tab", "a\tb"}};
    EXPECT_EQ(http::header_pairs(fields), expected);
}

// The same parts are passed to build_session_detail twice. The first time, with no status, content
// type and size come from the request (2 bytes, "{}"). After the response is filled in, both come
// from the response instead (5 bytes, "hello").
TEST(SessionDetail, TakesTypeAndSizeFromTheResponseOnceAnswered) {
    http::SessionParts parts;
    parts.id = "id";
    parts.method = "POST";
    parts.scheme = "HTTP";
    parts.host = "example.com:8080";
    parts.path = "/a?b=1";
    parts.request_headers = {{"content-type", "application/json"}};
    parts.request_body = body::capture_body("application/json", "{}", 2, 1024);

    auto created = http::build_session_detail(parts);
    EXPECT_EQ(created.url, "http://example.com:8080/a?b=1");
    EXPECT_EQ(created.content_type, "application/json");
    EXPECT_EQ(created.size, 2u);
    EXPECT_EQ(created.request_body_kind, "json");
    EXPECT_EQ(created.response_body_kind, "empty");
    EXPECT_FALSE(created.decrypted);

    parts.status = 200;
    parts.duration_ms = 5;
    parts.response_headers = {{"Content-Type", "text/plain"}};
    parts.response_body = body::capture_body("text/plain", "hello", 5, 1024);
    auto updated = http::build_session_detail(parts);
    EXPECT_EQ(updated.content_type, "text/plain");
    EXPECT_EQ(updated.size, 5u);
    EXPECT_EQ(updated.status, 200);

    parts.host = "::1";
    // The mitm builder sets scheme HTTPS and decrypted to true even though parts.scheme is still
    // "HTTP". It puts the IPv6 host into the URL without brackets.
    auto intercepted = mitm::build_session_detail(parts);
    EXPECT_EQ(intercepted.scheme, "HTTPS");
    EXPECT_EQ(intercepted.url, "https://::1/a?b=1");
    EXPECT_TRUE(intercepted.decrypted);
}

}  // namespace
}  // namespace drovane::proxy
