#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

#include "util/result.hpp"

namespace drovane {

inline constexpr const char* poisoned_lock_text = "poisoned lock: another task failed inside";

// A value behind a mutex. A holder that leaves its scope by an exception
// poisons the lock, and every later lock() reports it instead of handing out
// a value that may be half-changed.
template <class T>
class Guarded {
public:
    class Lock {
    public:
        Lock(Guarded& owner) : owner_(&owner), guard_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
        Lock(Lock&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), guard_(std::move(other.guard_)),
              exceptions_(other.exceptions_) {}
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        Lock& operator=(Lock&&) = delete;
        ~Lock() {
            if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
        }

        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        Guarded* owner_;
        std::unique_lock<std::mutex> guard_;
        int exceptions_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    Result<Lock> lock() {
        Lock held(*this);
        if (poisoned_) return fail(poisoned_lock_text);
        return Result<Lock>(std::in_place, std::move(held));
    }

    bool poisoned() const { return poisoned_; }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_{};
};

// The status shown by the page; sent as compact JSON with these keys in order.
struct AppStatus {
    std::string capture_status = "stopped";
    std::string proxy_status = "disabled";
    std::string certificate_status = "missing";
    std::uint16_t port = 8899;
    std::uint64_t session_count = 0;
    std::optional<std::string> last_error;

    boost::json::value to_json() const;
};

}  // namespace drovane

#include "capture/control_gate.hpp"
#include "capture/store.hpp"
#include "proxy/types.hpp"
#include "settings.hpp"
#include "system_proxy/snapshot.hpp"

namespace drovane {

// The second handles to the store and the status that the capture event loop keeps.
struct AppEventState {
    std::shared_ptr<Guarded<capture::SessionStore>> sessions;
    std::shared_ptr<Guarded<AppStatus>> status;
};

// All mutable state of the back end. Locks nest only in the order
// proxy_handle -> status -> sessions, and are held only to copy or replace.
struct AppState {
    std::shared_ptr<Guarded<AppStatus>> status;
    std::shared_ptr<Guarded<AppSettings>> settings;
    std::shared_ptr<Guarded<capture::SessionStore>> sessions;
    Guarded<std::optional<proxy::ProxyHandle>> proxy_handle;
    Guarded<std::optional<system_proxy::SystemProxySnapshot>> system_proxy_snapshot;
    // Capture starts and stops take turns (see ControlGate).
    capture::ControlGate capture_gate;

    // Reads the CA directory for the initial certificate status.
    static std::unique_ptr<AppState> create();
    static std::unique_ptr<AppState> create_with_certificate_status(std::string certificate_status);

    AppEventState event_state() const { return {sessions, status}; }
};

}  // namespace drovane
