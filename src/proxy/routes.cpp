// The proxy's own routes, for clients that talk to it as a server: a landing
// page and the root certificate download (how a phone gets the CA).

#include "proxy/routes.hpp"

#include "cert/ca.hpp"
#include "proxy/pem_items.hpp"

namespace drovane::proxy::http {

namespace {

constexpr std::string_view plain_text = "text/plain; charset=utf-8";

// Shows the configured address and port from the settings, not the port the listener was bound to.
std::string landing_page(const RuntimeConfig& config) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Drovane Capture</title></head><body>"
           "<h1>Drovane Capture proxy is running</h1><p>Download CA certificate: <a href=\"/cert\">/cert</a></p>"
           "<p>Proxy: " +
           config.listen_address + ":" + std::to_string(config.port) + "</p></body></html>";
}

// The DER bytes of the first CERTIFICATE item of a PEM text; other items are skipped.
Result<std::string> first_certificate_der(std::string_view pem) {
    // A malformed PEM fails the whole lookup, even when a certificate block came before the bad
    // one.
    auto items = read_pem_items(pem);
    if (!items) return fail(items.error());
    for (auto& item : *items) {
        if (item.label == "CERTIFICATE") return std::move(item.der);
    }
    return fail("no certificate found");
}

// Loads or creates the CA on each request and sends only its first certificate as DER, whichever
// of the three paths was asked for; a failure in either step becomes a 500 with the error text in
// the body.
Response certificate_download(const RuntimeConfig& config) {
    auto ca = cert::load_or_create_ca(config.ca_dir);
    if (!ca) {
        return response_with_body(bhttp::status::internal_server_error, plain_text,
                                  "Failed to load CA certificate: " + ca.error());
    }
    auto der = first_certificate_der(ca->cert_pem);
    if (!der) {
        return response_with_body(bhttp::status::internal_server_error, plain_text,
                                  "Failed to parse CA certificate: " + der.error());
    }
    Response response = response_with_body(bhttp::status::ok, "application/x-x509-ca-cert", std::move(*der));
    response.set("content-disposition", "attachment; filename=\"drovane-ca.crt\"");
    return response;
}

}  // namespace

Response response_with_body(bhttp::status status, std::string_view content_type, std::string body) {
    // 11 is HTTP/1.1; prepare_payload below sets Content-Length from the body.
    Response response(status, 11);
    response.set("content-type", content_type);
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

Response response_with_body(bhttp::status status, std::string_view constant_text) {
    return response_with_body(status, plain_text, std::string(constant_text));
}

Response direct_response_for(std::string_view method, std::string_view path, const RuntimeConfig& config) {
    // The method is checked before the path, so a POST to an unknown path gets 405, not 404.
    if (method != "GET") {
        return response_with_body(bhttp::status::method_not_allowed,
                                  "Only GET is supported for direct proxy helper routes");
    }
    if (path == "/") return response_with_body(bhttp::status::ok, "text/html; charset=utf-8", landing_page(config));
    if (path == "/cert" || path == "/ca.crt" || path == "/cert.pem") return certificate_download(config);
    return response_with_body(bhttp::status::not_found,
                              "Drovane proxy helper route not found. Use /cert to download the CA certificate.");
}

}  // namespace drovane::proxy::http
