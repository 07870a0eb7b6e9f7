/*
 * Answers WebKit's requests for the application's scheme from the embedded assets. Each request is
 * first checked against the app origin, then looked up by path. It is answered with a memory
 * stream over the static bytes, or with a not-found error when either check fails.
 */
#include "shell/gtk/asset_scheme.hpp"

#include <string>

#include "shell/assets/assets.hpp"
#include "shell/gtk/origin.hpp"

namespace drovane::shell::gtk {

namespace {

// Used both for a foreign host and for a missing path, so the page gets the same error either way.
void finish_not_found(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    if (!is_app_uri(webkit_uri_scheme_request_get_uri(request))) return finish_not_found(request);
    auto asset = assets::find(webkit_uri_scheme_request_get_path(request));
    if (!asset) return finish_not_found(request);

    // The bytes are static: the stream needs no copy and no free function.
    GInputStream* stream = g_memory_input_stream_new_from_data(asset->bytes.data(),
                                                               static_cast<gssize>(asset->bytes.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    // Keeps only the media type, e.g. "text/html; charset=utf-8" becomes "text/html"; when there
    // is no ';' find gives npos and substr keeps the whole string.
    std::string mime(asset->mime_type.substr(0, asset->mime_type.find(';')));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The local references are dropped only after the response has been handed to the request.
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context) {
    // No user data and no destroy function are passed, because serve_asset keeps no state.
    webkit_web_context_register_uri_scheme(context, asset_scheme, serve_asset, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset_scheme);
}

}  // namespace drovane::shell::gtk
