/*
 * Converts the settings between their struct and the JSON object the page exchanges, and reads or
 * replaces the single copy held in the application state. Both commands take the settings lock
 * from the state, and a failure to take it is passed up as is. Reading returns a copy of what is
 * stored; updating overwrites the whole struct at once and returns the copy now stored.
 */
#include "settings.hpp"

#include <boost/json.hpp>

#include "app_state.hpp"
#include "util/json.hpp"

namespace drovane::settings {

// The keys here are the same six that from_json requires, so a value written by to_json reads back
// unchanged.
boost::json::value AppSettings::to_json() const {
    return boost::json::object{
        {"listenAddress", listen_address},
        {"port", port},
        {"maxBodySizeKb", max_body_size_kb},
        {"autoEnableSystemProxy", auto_enable_system_proxy},
        {"restoreProxyOnExit", restore_proxy_on_exit},
        {"defaultExportFormat", default_export_format},
    };
}

// Fields are read in a fixed order and the first missing or wrongly typed one ends the read, so
// the error names only that field. For example, a "port" of 70000 fails the 16-bit read even if
// later fields are also bad.
Result<AppSettings> AppSettings::from_json(const boost::json::value& value) {
    auto object = util::expect_object(value, "struct AppSettings");
    if (!object) return fail(object.error());
    const auto& o = **object;
    auto listen_address = util::read_string_field(o, "listenAddress");
    if (!listen_address) return fail(listen_address.error());
    auto port = util::read_u16_field(o, "port");
    if (!port) return fail(port.error());
    auto max_body = util::read_u32_field(o, "maxBodySizeKb");
    if (!max_body) return fail(max_body.error());
    auto auto_enable = util::read_bool_field(o, "autoEnableSystemProxy");
    if (!auto_enable) return fail(auto_enable.error());
    auto restore = util::read_bool_field(o, "restoreProxyOnExit");
    if (!restore) return fail(restore.error());
    auto format = util::read_string_field(o, "defaultExportFormat");
    if (!format) return fail(format.error());
    return AppSettings{*listen_address, *port, *max_body, *auto_enable, *restore, *format};
}

}  // namespace drovane::settings

namespace drovane::settings {

Result<AppSettings> get_settings(AppState& state) {
    // A copy is returned, so the caller keeps no access to the guarded value after this call.
    auto settings = state.settings->lock();
    if (!settings) return fail(settings.error());
    return **settings;
}

// No validation beyond the strict reading: every value is stored as sent.
Result<AppSettings> update_settings(AppState& state, AppSettings replacement) {
    // The whole struct is replaced; there is no merging, so every field must be sent even when
    // only one changes.
    auto settings = state.settings->lock();
    if (!settings) return fail(settings.error());
    **settings = std::move(replacement);
    return **settings;
}

}  // namespace drovane::settings
