/*
 * Keeps captured sessions in a bounded deque in arrival order, replaces a record whose id comes
 * back, and filters records into list rows. list lower-cases the query once and hands it to
 * matches for every record.
 */
#include "capture/store.hpp"

#include <algorithm>

#include "util/json.hpp"
#include "util/text.hpp"

namespace drovane::capture {

// Any field error stops the read with that field's own error; only type may be absent, and then it
// becomes empty, which turns that criterion off.
Result<SessionFilter> SessionFilter::from_json(const boost::json::value& value) {
    auto object = util::expect_object(value, "struct SessionFilter");
    if (!object) return fail(object.error());
    const auto& o = **object;
    auto query = util::read_string_field(o, "query");
    if (!query) return fail(query.error());
    auto method = util::read_string_field(o, "method");
    if (!method) return fail(method.error());
    auto status_group = util::read_string_field(o, "statusGroup");
    if (!status_group) return fail(status_group.error());
    auto scheme = util::read_string_field(o, "scheme");
    if (!scheme) return fail(scheme.error());
    auto type = util::read_optional_string_field(o, "type");
    if (!type) return fail(type.error());
    return SessionFilter{*query, *method, *status_group, *scheme, type->value_or("")};
}

std::optional<SessionDetail> SessionStore::get(const std::string& id) const {
    auto found = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s.id == id; });
    if (found == sessions_.end()) return std::nullopt;
    return *found;
}

// Linear search by id: a repeated id overwrites in place, keeping its position and evicting
// nothing. A new record goes to the back and the front is popped until the limit holds, so with a
// limit of 1000 the 1001st arrival removes the oldest.
bool SessionStore::upsert(SessionDetail detail) {
    auto found = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s.id == detail.id; });
    if (found != sessions_.end()) {
        *found = std::move(detail);
        return false;
    }
    sessions_.push_back(std::move(detail));
    while (sessions_.size() > max_sessions_) sessions_.pop_front();
    return true;
}

bool matches(const SessionDetail& d, const SessionFilter& filter, const std::string& lowered_query) {
    const std::string status_text = d.status ? std::to_string(*d.status) : "";
    if (!lowered_query.empty()) {
        // The query is searched in one space-joined line, e.g. "get a.io /x 200 text/html" for GET
        // a.io /x with status 200, so it can also match across field boundaries.
        const std::string search =
            util::unicode_lower(d.method + " " + d.host + " " + d.path + " " + status_text + " " + d.content_type);
        if (search.find(lowered_query) == std::string::npos) return false;
    }
    if (!filter.method.empty() && d.method != filter.method) return false;
    // A prefix of the decimal status: "4" keeps 404 and 418; records without a status never pass.
    if (!filter.status_group.empty() && (!d.status || !status_text.starts_with(filter.status_group))) return false;
    if (!filter.scheme.empty() && d.scheme != filter.scheme) return false;
    if (!filter.type.empty() && util::unicode_lower(d.content_type).find(filter.type) == std::string::npos) {
        return false;
    }
    return true;
}

std::vector<SessionSummary> SessionStore::list(const SessionFilter& filter) const {
    const std::string lowered_query = util::unicode_lower(filter.query);
    std::vector<SessionSummary> rows;
    for (const auto& detail : sessions_) {
        if (matches(detail, filter, lowered_query)) rows.push_back(SessionSummary::from(detail));
    }
    return rows;
}

}  // namespace drovane::capture
