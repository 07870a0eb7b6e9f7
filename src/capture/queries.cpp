/*
 * Reads and clears the capture store for the page, taking the sessions lock and then the status
 * lock, never both at once, and turning a failed lock into an error result.
 */
#include "capture/queries.hpp"

#include "capture/control.hpp"

namespace drovane::capture {

Result<std::vector<SessionSummary>> list_sessions(AppState& state, const SessionFilter& filter) {
    auto sessions = state.sessions->lock();
    if (!sessions) return fail(sessions.error());
    return (*sessions)->list(filter);
}

Result<SessionDetail> get_session_detail(AppState& state, const std::string& id) {
    auto sessions = state.sessions->lock();
    if (!sessions) return fail(sessions.error());
    auto detail = (*sessions)->get(id);
    if (!detail) return fail("session not found");
    return std::move(*detail);
}

Result<AppStatus> clear_sessions(AppState& state, shell::EventSink& sink) {
    {
        // The inner scope releases the sessions lock before the status lock is taken below.
        auto sessions = state.sessions->lock();
        if (!sessions) return fail(sessions.error());
        (*sessions)->clear();
    }
    // The count is zeroed only after the store is emptied, so both agree once the status is read.
    auto status = state.status->lock();
    if (!status) return fail(status.error());
    (*status)->session_count = 0;
    AppStatus copy = **status;
    // Announced under the status lock, so no later status can overtake this one.
    emit_status(sink, copy);
    return copy;
}

}  // namespace drovane::capture
