#pragma once

#include <string>
#include <vector>

#include "app_state.hpp"
#include "capture/records.hpp"
#include "capture/store.hpp"
#include "shell/shell.hpp"
#include "util/result.hpp"

namespace drovane::capture {

// The matching sessions as list rows, oldest first.
Result<std::vector<SessionSummary>> list_sessions(AppState& state, const SessionFilter& filter);

// The stored record with exactly this id; "session not found" otherwise.
Result<SessionDetail> get_session_detail(AppState& state, const std::string& id);

// Empties the store, sets sessionCount to 0 and announces the status.
Result<AppStatus> clear_sessions(AppState& state, shell::EventSink& sink);

}  // namespace drovane::capture
