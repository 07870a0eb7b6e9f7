// The pure pieces of plain forwarding: target parsing, header pairs and the
// session record.

#include <boost/url/parse.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "proxy/http.hpp"
#include "util/text.hpp"

namespace drovane::proxy::http {

// Until a status is set, the record describes the request: content type and size come from the
// request headers and body. Once a status exists, both come from the response side.
capture::SessionDetail build_session_detail(const SessionParts& parts) {
    const bool answered = parts.status.has_value();
    const auto& headers = answered ? parts.response_headers : parts.request_headers;
    capture::SessionDetail detail;
    detail.id = parts.id;
    detail.method = parts.method;
    detail.status = parts.status;
    detail.scheme = parts.scheme;
    detail.host = parts.host;
    detail.path = parts.path;
    // With no content-type header, the content type is an empty string rather than absent.
    detail.content_type = std::string(content_type_of(headers).value_or(""));
    detail.size = answered ? parts.response_body.size : parts.request_body.size;
    detail.duration_ms = parts.duration_ms;
    detail.started_at = parts.started_at;
    // This is always false here; the HTTPS builder overrides it together with scheme and url.
    detail.decrypted = false;
    detail.url = util::ascii_lower(parts.scheme) + "://" + parts.host + parts.path;
    detail.remote_address = parts.remote_address;
    detail.request_headers = parts.request_headers;
    detail.response_headers = parts.response_headers;
    detail.request_body_kind = body::body_kind_to_string(parts.request_body.kind);
    detail.request_body = parts.request_body.text;
    detail.response_body_kind = body::body_kind_to_string(parts.response_body.kind);
    detail.response_body = parts.response_body.text;
    detail.error = parts.error;
    return detail;
}

namespace {

// This check is stricter than is_valid_header_value: every byte above 0x7E fails, so a UTF-8 value
// is recorded empty.
bool is_printable_value(std::string_view value) {
    for (unsigned char byte : value) {
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
    }
    return true;
}

}  // namespace

std::vector<capture::HeaderPair> header_pairs(const boost::beast::http::fields& fields) {
    // The first pass collects distinct lower-cased names; the second emits every value for each
    // name, so repeated names end up adjacent. Fields "A: 1", "B: 2", "a: 3" give a=1, a=3, b=2.
    // Each name rescans all fields, so cost grows with names times fields.
    std::vector<std::string> names;  // in order of first occurrence
    for (const auto& field : fields) {
        std::string name = util::ascii_lower(field.name_string());
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    std::vector<capture::HeaderPair> pairs;
    for (const auto& name : names) {
        for (const auto& field : fields) {
            if (!util::iequals_ascii(field.name_string(), name)) continue;
            const std::string_view value = field.value();
            // A value that fails the check keeps its pair with an empty value, so the pair count
            // still equals the field count.
            pairs.push_back({name, is_printable_value(value) ? std::string(value) : std::string()});
        }
    }
    return pairs;
}

std::optional<std::string_view> content_type_of(const std::vector<capture::HeaderPair>& pairs) {
    for (const auto& pair : pairs) {
        // Only the first matching pair counts, even when the header repeats.
        if (util::iequals_ascii(pair.name, "content-type")) return std::string_view(pair.value);
    }
    return std::nullopt;
}

bool is_valid_header_value(std::string_view value) {
    for (unsigned char byte : value) {
        // Bytes 0x80 and above pass here, unlike is_printable_value, so UTF-8 text is accepted as
        // a header value.
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
    }
    return true;
}

// The value is checked against 65535 after each digit, so a long run of digits stops before the
// 32-bit accumulator could overflow. "65536" fails at its last digit, "+080" gives 80, and "+"
// alone or "" gives none.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char digit : text) {
        if (digit < '0' || digit > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(digit - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

Result<AbsoluteUri> parse_absolute_uri(std::string_view uri) {
    // "example.com:80" parses as a URI whose scheme is the host; only a
    // target with an authority ("scheme://") is in absolute form.
    auto parsed = boost::urls::parse_uri(uri);
    // When the library rejects the text and it has no "://", the caller gets the missing-scheme
    // message instead of the library's.
    if (!parsed) {
        if (uri.find("://") == std::string_view::npos) return fail("missing scheme in absolute URI");
        return fail("invalid URI: " + parsed.error().message());
    }
    if (!parsed->has_authority()) return fail("missing scheme in absolute URI");
    if (parsed->encoded_host().empty()) return fail("missing host in absolute URI");

    AbsoluteUri result;
    result.scheme = util::ascii_upper(parsed->scheme());
    result.host = std::string(parsed->encoded_host());
    if (parsed->has_port() && !parsed->port().empty()) {
        const auto port = parse_port(parsed->port());
        if (!port) return fail("invalid URI: invalid port");
        result.host += ":" + std::to_string(*port);
    }
    // Path and query stay percent-encoded as received, and the fragment is dropped.
    result.path = std::string(parsed->encoded_path());
    if (result.path.empty()) result.path = "/";
    if (parsed->has_query()) result.path += "?" + std::string(parsed->encoded_query());
    return result;
}

// A bracketed literal loses its brackets: "[::1]:8080" gives host "::1" and port 8080. An unclosed
// bracket falls through to the colon split below.
HostPort upstream_host_port(std::string_view host) {
    std::string_view name = host;
    std::string_view port_text;
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close != std::string_view::npos) {
            name = host.substr(1, close - 1);
            const auto rest = host.substr(close + 1);
            if (rest.starts_with(':')) port_text = rest.substr(1);
            return {std::string(name), parse_port(port_text).value_or(80)};
        }
    }
    const auto colon = host.find(':');
    if (colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port_text = host.substr(colon + 1);
        // Only the text up to a second colon is tried as the port, so "h:81:x" gives "h" and port
        // 81. An unparsable port falls back to 80 rather than failing.
        port_text = port_text.substr(0, port_text.find(':'));
    }
    return {std::string(name), parse_port(port_text).value_or(80)};
}

std::string new_session_id() {
    // The generator is not thread-safe: one per thread.
    thread_local boost::uuids::random_generator generator;
    return boost::uuids::to_string(generator());
}

}  // namespace drovane::proxy::http
