/*
 * Exercises SessionStore and the session records it holds. upsert inserts or replaces by id and
 * returns true only when it adds a new entry. list applies a SessionFilter and keeps arrival
 * order. The tests also fix the JSON key order and null handling of SessionDetail and
 * SessionSummary, and which keys SessionFilter::from_json requires, with its error texts.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "capture/store.hpp"
#include "util/json.hpp"

namespace json = boost::json;
using namespace drovane;
using namespace drovane::capture;

namespace {

// Builds a record that sets only the fields the store and filter tests read. Every other field
// keeps SessionDetail's default, which the JSON test below shows as an empty string, zero or null.
SessionDetail session(std::string id, std::string method = "GET", std::optional<std::uint16_t> status = 200,
                      std::string scheme = "HTTP", std::string host = "example.com", std::string path = "/",
                      std::string content_type = "") {
    SessionDetail d;
    d.id = std::move(id);
    d.method = std::move(method);
    d.status = status;
    d.scheme = std::move(scheme);
    d.host = std::move(host);
    d.path = std::move(path);
    d.content_type = std::move(content_type);
    return d;
}

// Reduces listed summaries to their ids, in order, so expectations can be written as plain string
// vectors.
std::vector<std::string> ids_of(const std::vector<SessionSummary>& rows) {
    std::vector<std::string> ids;
    for (const auto& row : rows) ids.push_back(row.id);
    return ids;
}

}  // namespace

// With capacity 1000 and 1001 inserts, the oldest entry, "s0", is evicted and the rest keep
// insertion order, so the front is s1 and the back is s1000. Every upsert of a new id returns
// true, including the one that causes the eviction.
TEST(SessionStore, KeepsTheNewestThousandInArrivalOrder) {
    SessionStore store(1000);
    for (int i = 0; i < 1001; ++i) EXPECT_TRUE(store.upsert(session("s" + std::to_string(i))));
    EXPECT_EQ(store.size(), 1000u);
    EXPECT_FALSE(store.get("s0").has_value());
    EXPECT_EQ(store.sessions().front().id, "s1");
    EXPECT_EQ(store.sessions().back().id, "s1000");
}

// Upserting an existing id returns false and keeps the size at 3. The entry stays in its original
// position instead of moving to the end, and nothing is evicted.
TEST(SessionStore, ReplacesInPlaceWithoutEvicting) {
    SessionStore store(3);
    for (const char* id : {"a", "b", "c"}) store.upsert(session(id));
    auto updated = session("b", "GET", 404);
    updated.duration_ms = 12;
    EXPECT_FALSE(store.upsert(updated));
    EXPECT_EQ(store.size(), 3u);
    EXPECT_EQ(ids_of(store.list({})), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(store.get("b"), updated);
}

// Keys follow field declaration order. Absent optionals such as status, durationMs and error are
// written as null rather than left out, and an empty header list is written as [].
TEST(SessionRecords, WriteAbsentValuesAsNullInDeclarationOrder) {
    auto d = session("id-1", "GET", std::nullopt);
    d.request_headers = {{"Host", "example.com"}};
    EXPECT_EQ(util::compact_json(d.to_json()),
              R"({"id":"id-1","method":"GET","status":null,"scheme":"HTTP","host":"example.com","path":"/",)"
              R"("contentType":"","size":0,"durationMs":null,"startedAt":"","decrypted":false,"url":"",)"
              R"("remoteAddress":"","requestHeaders":[{"name":"Host","value":"example.com"}],"responseHeaders":[],)"
              R"("requestBodyKind":"empty","requestBody":"","responseBodyKind":"empty","responseBody":"","error":null})");
    d.status = 204;
    d.duration_ms = 7;
    d.error = "boom";
    // The summary carries only the first eleven fields, ending at decrypted; error appears only in
    // the detail record.
    EXPECT_EQ(util::compact_json(SessionSummary::from(d).to_json()),
              R"({"id":"id-1","method":"GET","status":204,"scheme":"HTTP","host":"example.com","path":"/",)"
              R"("contentType":"","size":0,"durationMs":7,"startedAt":"","decrypted":false})");
    EXPECT_NE(util::compact_json(d.to_json()).find(R"("error":"boom")"), std::string::npos);
}

// from_json requires query, method, statusGroup and scheme, each as a string. type may be null or
// absent, and unknown keys such as "extra" are ignored.
TEST(SessionFilterReading, RequiresFourKeysAndTakesTypeAsOptional) {
    auto read = [](const char* text) { return SessionFilter::from_json(json::parse(text)); };
    EXPECT_TRUE(read(R"({"query":"","method":"","statusGroup":"","scheme":""})").has_value());
    EXPECT_TRUE(read(R"({"query":"","method":"","statusGroup":"","scheme":"","type":null,"extra":1})").has_value());
    EXPECT_EQ(read(R"({"query":"","method":"","scheme":""})").error(), "missing field `statusGroup`");
    EXPECT_EQ(read(R"({"query":"","method":"","statusGroup":4,"scheme":""})").error(),
              "invalid type: integer `4`, expected a string");
}

struct FilterCase {
    const char* label;
    SessionFilter filter;
    std::vector<std::string> expected;
};

// Makes gtest print only the label when a case fails, instead of dumping the struct's raw bytes.
void PrintTo(const FilterCase& c, std::ostream* out) { *out << c.label; }

class FilterRules : public testing::TestWithParam<FilterCase> {};

// The five sessions mix methods, schemes, a missing status, and letter case in hosts and content
// types, so each table row below isolates one filter rule.
TEST_P(FilterRules, SelectInStoreOrder) {
    SessionStore store;
    store.upsert(session("a", "GET", 200, "HTTPS", "API.example.com", "/v1/items", "Application/JSON; charset=utf-8"));
    store.upsert(session("b", "POST", 404, "HTTP", "BÜCHER.example.com", "/submit", "text/html"));
    store.upsert(session("c", "GET", std::nullopt, "HTTP", "example.com", "/pending", "text/plain"));
    store.upsert(session("d", "GET", 499, "HTTPS", "cdn.example.com", "/x", "image/png"));
    store.upsert(session("e", "PUT", 204, "HTTPS", "api.example.com", "/y", ""));
    EXPECT_EQ(ids_of(store.list(GetParam().filter)), GetParam().expected) << GetParam().label;
}

// The query is lower-cased, including non-ASCII letters, and matched against lowered session text
// that includes the status; a session with no status leaves two spaces between path and content
// type, and the query is not trimmed. Method and scheme must match exactly. The status group is a
// prefix of the status digits, so "20" selects 200 and 204. The type is matched against the
// lowered content type but is not lowered itself. When several criteria are set, all must hold.
INSTANTIATE_TEST_SUITE_P(
    Table, FilterRules,
    testing::Values(
        FilterCase{"all empty", {}, {"a", "b", "c", "d", "e"}},
        FilterCase{"query lower", {.query = "api"}, {"a", "e"}},
        FilterCase{"query is lower-cased", {.query = "Api"}, {"a", "e"}},
        FilterCase{"query beyond ascii", {.query = "BÜCHER"}, {"b"}},
        FilterCase{"query over status text", {.query = "404"}, {"b"}},
        FilterCase{"no status leaves two spaces", {.query = "/pending  text"}, {"c"}},
        FilterCase{"query not trimmed", {.query = "  /v1"}, {}},
        FilterCase{"method is exact", {.method = "get"}, {}},
        FilterCase{"method", {.method = "GET"}, {"a", "c", "d"}},
        FilterCase{"status group 4", {.status_group = "4"}, {"b", "d"}},
        FilterCase{"status group 20", {.status_group = "20"}, {"a", "e"}},
        FilterCase{"status group without match", {.status_group = "5"}, {}},
        FilterCase{"scheme is exact", {.scheme = "https"}, {}},
        FilterCase{"scheme", {.scheme = "HTTPS"}, {"a", "d", "e"}},
        FilterCase{"type against lowered content type", {.type = "json"}, {"a"}},
        FilterCase{"type not lowered", {.type = "JSON"}, {}},
        FilterCase{"criteria combine", {.method = "GET", .status_group = "4", .scheme = "HTTPS"}, {"d"}}));
