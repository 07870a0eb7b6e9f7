/*
 * Turns captured sessions and their header lists into JSON objects for the page, derives the list
 * row from a full record, and formats the wall-clock label stamped on records.
 */
#include "capture/records.hpp"

#include <boost/json.hpp>
#include <ctime>

#include "util/json.hpp"

namespace drovane::capture {

namespace json = boost::json;

json::value HeaderPair::to_json() const { return json::object{{"name", name}, {"value", value}}; }

namespace {

// Header order and repeated names are kept, since each pair becomes its own object in the array.
json::array headers_to_json(const std::vector<HeaderPair>& headers) {
    json::array out;
    out.reserve(headers.size());
    for (const auto& header : headers) out.push_back(header.to_json());
    return out;
}

}  // namespace

json::value SessionDetail::to_json() const {
    return json::object{
        {"id", id},
        {"method", method},
        {"status", util::optional_value(status)},
        {"scheme", scheme},
        {"host", host},
        {"path", path},
        {"contentType", content_type},
        {"size", size},
        {"durationMs", util::optional_value(duration_ms)},
        {"startedAt", started_at},
        {"decrypted", decrypted},
        {"url", url},
        {"remoteAddress", remote_address},
        {"requestHeaders", headers_to_json(request_headers)},
        {"responseHeaders", headers_to_json(response_headers)},
        {"requestBodyKind", request_body_kind},
        {"requestBody", request_body},
        {"responseBodyKind", response_body_kind},
        {"responseBody", response_body},
        {"error", util::optional_value(error)},
    };
}

SessionSummary SessionSummary::from(const SessionDetail& d) {
    // Positional aggregate initialisation: this order must match the field order declared in
    // SessionSummary, or values land in the wrong fields.
    return {d.id,           d.method, d.status,      d.scheme,     d.host,     d.path,
            d.content_type, d.size,   d.duration_ms, d.started_at, d.decrypted};
}

json::value SessionSummary::to_json() const {
    return json::object{
        {"id", id},
        {"method", method},
        {"status", util::optional_value(status)},
        {"scheme", scheme},
        {"host", host},
        {"path", path},
        {"contentType", content_type},
        {"size", size},
        {"durationMs", util::optional_value(duration_ms)},
        {"startedAt", started_at},
        {"decrypted", decrypted},
    };
}

std::string current_time_label() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    // UTC is used only when the local conversion fails; if both fail the label is empty.
    if (::localtime_r(&now, &parts) == nullptr && ::gmtime_r(&now, &parts) == nullptr) return "";
    // Sixteen bytes hold the eight characters of "HH:MM:SS" plus the terminator; strftime returns
    // 0 when the text does not fit, which also gives an empty label.
    char text[16];
    if (std::strftime(text, sizeof text, "%H:%M:%S", &parts) == 0) return "";
    return text;
}

}  // namespace drovane::capture
