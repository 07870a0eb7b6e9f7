/*
 * Builds the responses the headless UI server sends. make_response sets the status, content type,
 * a nosniff header, and the request's HTTP version and keep-alive, then sizes the body.
 * error_response routes its text through make_response as a JSON string.
 */
#include "shell/web/site.hpp"

#include <boost/json.hpp>

#include "util/json.hpp"

namespace drovane::shell::web {

Response make_response(const Request& request, http::status status, std::string content_type, std::string body) {
    Response response{status, request.version()};
    response.set(http::field::content_type, content_type);
    response.set("X-Content-Type-Options", "nosniff");
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    // prepare_payload sets Content-Length from the body, so the body must be assigned before it
    // runs.
    response.prepare_payload();
    return response;
}

Response error_response(const Request& request, http::status status, std::string_view text) {
    return make_response(request, status, "application/json", util::compact_json(boost::json::string(text)));
}

}  // namespace drovane::shell::web
