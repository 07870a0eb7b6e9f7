#pragma once

#include <cstdint>
#include <string>

#include <boost/json/value.hpp>

#include "util/result.hpp"

namespace drovane::settings {

// The user's settings, in memory only; every start begins with these defaults.
struct AppSettings {
    std::string listen_address = "0.0.0.0";
    std::uint16_t port = 8899;
    std::uint32_t max_body_size_kb = 512;
    bool auto_enable_system_proxy = true;
    bool restore_proxy_on_exit = true;
    std::string default_export_format = "json";

    boost::json::value to_json() const;
    // Strict: all six keys required with their types and widths; unknown keys ignored.
    static Result<AppSettings> from_json(const boost::json::value& value);
};

}  // namespace drovane::settings

namespace drovane {
using settings::AppSettings;
}

namespace drovane {
struct AppState;
}

namespace drovane::settings {

// The two settings commands; the only failure is a poisoned settings lock.
Result<AppSettings> get_settings(AppState& state);
Result<AppSettings> update_settings(AppState& state, AppSettings settings);

}  // namespace drovane::settings
