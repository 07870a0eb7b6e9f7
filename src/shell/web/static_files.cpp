/*
 * Serves the embedded UI assets. serve_static looks the path up in the asset table, adds the
 * bridge meta tag to index.html through with_bridge_meta, and answers HEAD with the headers a GET
 * would get but an empty body.
 */
#include "shell/web/static_files.hpp"

#include "shell/assets/assets.hpp"
#include "util/text.hpp"

namespace drovane::shell::web {

std::string with_bridge_meta(std::string_view html) {
    constexpr std::string_view meta = "<meta name=\"drovane-bridge\" content=\"http\">";
    // The search runs on a lowercased copy so "<HEAD" also matches; positions found there are used
    // in the original, which relies on the copy having the same length.
    std::string lower = util::ascii_lower(html);
    auto head = lower.find("<head");
    auto close = head == std::string::npos ? std::string::npos : lower.find('>', head);
    std::string result(html);
    // Without a <head> tag, or one never closed by '>', the tag goes in front of the whole
    // document.
    if (close == std::string::npos) return std::string(meta) + result;
    result.insert(close + 1, meta);
    return result;
}

Response serve_static(const Request& request, std::string_view path) {
    auto asset = assets::find(path);
    if (!asset) return make_response(request, http::status::not_found, "text/plain; charset=utf-8", "not found\n");
    const bool index = asset->path == "/index.html";
    std::string body = index ? with_bridge_meta(asset->bytes) : std::string(asset->bytes);
    Response response = make_response(request, http::status::ok, std::string(asset->mime_type), std::move(body));
    response.set(http::field::cache_control, "no-cache");
    if (request.method() == http::verb::head) {
        // The headers of the full response, without its body.
        const auto length = response.body().size();
        response.body().clear();
        // Content-Length is put back to the full body's size after clearing, so a HEAD answer
        // advertises exactly what GET would send.
        response.content_length(length);
    }
    return response;
}

}  // namespace drovane::shell::web
