/*
 * Converts the proxy snapshot types to and from Boost.JSON values for the recovery marker. to_json
 * writes every field, turning nullopt into null, and nests one object per service under
 * macos_services. from_json reads the same keys in a fixed order, returns the first reader error
 * unchanged with no path prefix, and ignores unknown keys. Null and absent both read back as
 * nullopt, and the integer readers accept the unsigned kinds to_json produces, so decoding what
 * to_json wrote gives back an equal value.
 */
#include "system_proxy/snapshot.hpp"

#include "util/json.hpp"

namespace drovane::system_proxy {

namespace json = boost::json;
using util::optional_value;

namespace {

// Absent or null gives nullopt; a present value must fit in u32.
Result<std::optional<std::uint32_t>> read_optional_u32_field(const json::object& object, std::string_view key) {
    const auto* field = object.if_contains(key);
    if (field == nullptr || field->is_null()) return std::optional<std::uint32_t>{};
    // The range check belongs to read_u32: a negative value or one above 4294967295 fails as
    // "invalid value: ..., expected u32", and a string or float fails as an invalid type.
    auto value = util::read_u32(*field);
    if (!value) return fail(value.error());
    return std::optional<std::uint32_t>{*value};
}

}  // namespace

json::value MacosProxyServiceState::to_json() const {
    // boost::json::object keeps insertion order, so the keys appear in the marker file in this
    // order.
    return json::object{
        {"service_name", service_name},
        {"http_enabled", http_enabled},
        {"http_server", optional_value(http_server)},
        {"http_port", optional_value(http_port)},
        {"https_enabled", https_enabled},
        {"https_server", optional_value(https_server)},
        {"https_port", optional_value(https_port)},
    };
}

Result<MacosProxyServiceState> MacosProxyServiceState::from_json(const json::value& value) {
    // The label only feeds the error text; an array here gives "invalid type: sequence, expected
    // struct MacosProxyServiceState".
    auto object = util::expect_object(value, "struct MacosProxyServiceState");
    if (!object) return fail(object.error());
    const json::object& o = **object;

    // service_name and both enabled flags are required; servers and ports may be absent or null.
    auto service_name = util::read_string_field(o, "service_name");
    if (!service_name) return fail(service_name.error());
    auto http_enabled = util::read_bool_field(o, "http_enabled");
    if (!http_enabled) return fail(http_enabled.error());
    auto http_server = util::read_optional_string_field(o, "http_server");
    if (!http_server) return fail(http_server.error());
    // A port outside 0..65535 fails here, e.g. 70000 gives "invalid value: integer `70000`,
    // expected u16".
    auto http_port = util::read_optional_u16_field(o, "http_port");
    if (!http_port) return fail(http_port.error());
    auto https_enabled = util::read_bool_field(o, "https_enabled");
    if (!https_enabled) return fail(https_enabled.error());
    auto https_server = util::read_optional_string_field(o, "https_server");
    if (!https_server) return fail(https_server.error());
    auto https_port = util::read_optional_u16_field(o, "https_port");
    if (!https_port) return fail(https_port.error());

    // Designated initializers must follow the member order declared in snapshot.hpp, so reordering
    // the struct needs the same change here.
    return MacosProxyServiceState{
        .service_name = std::move(*service_name),
        .http_enabled = *http_enabled,
        .http_server = std::move(*http_server),
        .http_port = *http_port,
        .https_enabled = *https_enabled,
        .https_server = std::move(*https_server),
        .https_port = *https_port,
    };
}

json::value SystemProxySnapshot::to_json() const {
    // Services are written in vector order and from_json appends them in array order, so the order
    // survives a round trip.
    json::array services;
    for (const auto& service : macos_services) services.push_back(service.to_json());
    return json::object{
        {"http_enabled", http_enabled},
        {"http_server", optional_value(http_server)},
        {"https_enabled", https_enabled},
        {"https_server", optional_value(https_server)},
        {"windows_raw_proxy_enable", optional_value(windows_raw_proxy_enable)},
        {"windows_raw_proxy_server", optional_value(windows_raw_proxy_server)},
        {"macos_services", std::move(services)},
    };
}

Result<SystemProxySnapshot> SystemProxySnapshot::from_json(const json::value& value) {
    auto object = util::expect_object(value, "struct SystemProxySnapshot");
    if (!object) return fail(object.error());
    const json::object& o = **object;

    auto http_enabled = util::read_bool_field(o, "http_enabled");
    if (!http_enabled) return fail(http_enabled.error());
    auto http_server = util::read_optional_string_field(o, "http_server");
    if (!http_server) return fail(http_server.error());
    auto https_enabled = util::read_bool_field(o, "https_enabled");
    if (!https_enabled) return fail(https_enabled.error());
    auto https_server = util::read_optional_string_field(o, "https_server");
    if (!https_server) return fail(https_server.error());
    // This uses the local reader above, because util declares optional readers only for string,
    // bool and u16.
    auto raw_enable = read_optional_u32_field(o, "windows_raw_proxy_enable");
    if (!raw_enable) return fail(raw_enable.error());
    auto raw_server = util::read_optional_string_field(o, "windows_raw_proxy_server");
    if (!raw_server) return fail(raw_server.error());

    // Unlike the optional fields, macos_services must be present: a missing key fails with
    // "missing field `macos_services`", and null fails as "invalid type: null, expected a
    // sequence".
    auto services_field = util::require_field(o, "macos_services");
    if (!services_field) return fail(services_field.error());
    auto services_array = util::expect_array(**services_field, "a sequence");
    if (!services_array) return fail(services_array.error());
    std::vector<MacosProxyServiceState> services;
    // The first service that fails to decode aborts the whole snapshot, and its error text carries
    // no index.
    for (const auto& item : **services_array) {
        auto service = MacosProxyServiceState::from_json(item);
        if (!service) return fail(service.error());
        services.push_back(std::move(*service));
    }

    return SystemProxySnapshot{
        .http_enabled = *http_enabled,
        .http_server = std::move(*http_server),
        .https_enabled = *https_enabled,
        .https_server = std::move(*https_server),
        .windows_raw_proxy_enable = *raw_enable,
        .windows_raw_proxy_server = std::move(*raw_server),
        .macos_services = std::move(services),
    };
}

}  // namespace drovane::system_proxy
