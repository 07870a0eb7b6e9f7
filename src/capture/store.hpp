#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "capture/records.hpp"
#include "util/result.hpp"

namespace drovane::capture {

// Argument of list_sessions; an empty criterion is off.
struct SessionFilter {
    std::string query;
    std::string method;
    std::string status_group;
    std::string scheme;
    std::string type;  // optional in JSON: absent means empty

    static Result<SessionFilter> from_json(const boost::json::value& value);
};

// The captured sessions in arrival order, at most max_sessions of them.
class SessionStore {
public:
    explicit SessionStore(std::size_t max_sessions = 1000) : max_sessions_(max_sessions) {}

    std::optional<SessionDetail> get(const std::string& id) const;
    std::vector<SessionSummary> list(const SessionFilter& filter) const;
    // False when a record with the same id was replaced in place; true when
    // appended (the oldest records are evicted beyond the limit).
    bool upsert(SessionDetail detail);
    void clear() { sessions_.clear(); }

    std::size_t size() const { return sessions_.size(); }
    std::size_t max_sessions() const { return max_sessions_; }
    const std::deque<SessionDetail>& sessions() const { return sessions_; }

private:
    std::deque<SessionDetail> sessions_;
    std::size_t max_sessions_;
};

// The filter rules of list_sessions; `lowered_query` is the query already lower-cased.
bool matches(const SessionDetail& detail, const SessionFilter& filter, const std::string& lowered_query);

}  // namespace drovane::capture
