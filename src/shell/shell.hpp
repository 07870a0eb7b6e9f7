#pragma once

// What the back end needs from a window shell. The core never links a GUI
// toolkit: the window (gtk/) and the headless server (web/) implement this.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace drovane::shell {

inline constexpr const char* status_changed_event = "capture://status-changed";
inline constexpr const char* session_created_event = "capture://session-created";
inline constexpr const char* session_updated_event = "capture://session-updated";

// Broadcasts one event (compact JSON payload) to every listener of the page.
// Must be safe to call from any thread; delivery failures are not reported.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view name, std::string payload_json) = 0;
};

// Keeps every event, in order; for tests.
class RecordingSink : public EventSink {
public:
    void emit(std::string_view name, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(name), std::move(payload_json));
    }
    std::vector<std::pair<std::string, std::string>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace drovane::shell
