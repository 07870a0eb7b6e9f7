#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

namespace drovane::capture {

struct HeaderPair {
    std::string name;
    std::string value;

    boost::json::value to_json() const;
    bool operator==(const HeaderPair&) const = default;
};

// One exchange as the page sees it; serialised with these keys in this order.
struct SessionDetail {
    std::string id;
    std::string method;
    std::optional<std::uint16_t> status;
    std::string scheme;
    std::string host;
    std::string path;
    std::string content_type;
    std::uint64_t size = 0;
    std::optional<std::uint64_t> duration_ms;
    std::string started_at;
    bool decrypted = false;
    std::string url;
    std::string remote_address;
    std::vector<HeaderPair> request_headers;
    std::vector<HeaderPair> response_headers;
    std::string request_body_kind = "empty";
    std::string request_body;
    std::string response_body_kind = "empty";
    std::string response_body;
    std::optional<std::string> error;

    boost::json::value to_json() const;
    bool operator==(const SessionDetail&) const = default;
};

// The list row: the first eleven fields of SessionDetail.
struct SessionSummary {
    std::string id;
    std::string method;
    std::optional<std::uint16_t> status;
    std::string scheme;
    std::string host;
    std::string path;
    std::string content_type;
    std::uint64_t size = 0;
    std::optional<std::uint64_t> duration_ms;
    std::string started_at;
    bool decrypted = false;

    static SessionSummary from(const SessionDetail& detail);
    boost::json::value to_json() const;
};

// HH:MM:SS of the local wall clock (UTC when the local time is unknown).
std::string current_time_label();

}  // namespace drovane::capture
