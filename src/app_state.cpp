#include "app_state.hpp"

#include <boost/json.hpp>

#include "util/json.hpp"

namespace drovane {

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
