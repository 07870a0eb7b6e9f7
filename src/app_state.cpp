/*
 * Builds the status that the page receives as JSON and the AppState that holds all shared back-end
 * state. create() reads the initial certificate status from the CA directory, while
 * create_with_certificate_status takes one from the caller and makes the status, settings and
 * session store as new shared values; the proxy handle, snapshot and gate keep their defaults.
 */
#include "app_state.hpp"

#include <boost/json.hpp>

#include "util/json.hpp"

namespace drovane {

// Keys follow the member order of AppStatus; util::optional_value converts last_error for the JSON
// object.
boost::json::value AppStatus::to_json() const {
    return boost::json::object{
        {"captureStatus", capture_status},
        {"proxyStatus", proxy_status},
        {"certificateStatus", certificate_status},
        {"port", port},
        {"sessionCount", session_count},
        {"lastError", util::optional_value(last_error)},
    };
}

}  // namespace drovane

namespace drovane {

std::unique_ptr<AppState> AppState::create_with_certificate_status(std::string certificate_status) {
    auto state = std::make_unique<AppState>();
    AppStatus status;
    status.certificate_status = std::move(certificate_status);
    state->status = std::make_shared<Guarded<AppStatus>>(std::move(status));
    state->settings = std::make_shared<Guarded<AppSettings>>();
    // Created as shared pointers so that event_state() can hand the capture event loop its own
    // handles to the same store and status.
    state->sessions = std::make_shared<Guarded<capture::SessionStore>>(capture::SessionStore(1000));
    return state;
}

}  // namespace drovane

#include "cert/ca.hpp"
#include "cert/trust.hpp"

namespace drovane {

std::unique_ptr<AppState> AppState::create() {
    return create_with_certificate_status(cert::initial_certificate_status(cert::ca_dir()));
}

}  // namespace drovane
