#pragma once

#include <string>
#include <string_view>

#include "proxy/connection.hpp"
#include "proxy/types.hpp"

namespace drovane::proxy::http {

// A response with one content-type header and a body.
Response response_with_body(bhttp::status status, std::string_view content_type, std::string body);
// The same with a constant plain-text body ("text/plain; charset=utf-8").
Response response_with_body(bhttp::status status, std::string_view constant_text);

// The answer to a request addressed to the proxy itself (origin form):
// the landing page, the CA certificate download, or 404/405.
Response direct_response_for(std::string_view method, std::string_view path, const RuntimeConfig& config);

}  // namespace drovane::proxy::http
