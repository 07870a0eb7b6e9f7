/*
 * Decides whether an HTTP request may reach the UI server. choose_token picks the shared secret.
 * Access keeps that secret along with a per-port cookie name and the two Host values it accepts,
 * and its checks compare request headers against them. cookie_value extracts one cookie from a
 * Cookie header for authorized.
 */
#include "shell/web/access.hpp"

#include <algorithm>
#include <cstdlib>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "util/text.hpp"

namespace drovane::shell::web {

namespace {

// These characters need no percent-encoding in a URL query or a cookie value.
bool token_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Strips only spaces and tabs, the whitespace that appears around header values and cookie pairs.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

Result<std::string> choose_token() {
    const char* configured = std::getenv("DROVANE_UI_TOKEN");
    if (configured != nullptr && *configured != '\0') {
        std::string token(configured);
        // A configured token with any other character is refused rather than escaped.
        if (!std::ranges::all_of(token, token_character)) {
            return fail("DROVANE_UI_TOKEN may only contain letters, digits and \"-._~\"");
        }
        return token;
    }
    unsigned char random[16];
    // RAND_bytes returns 1 only on success. Any other result fails the whole call rather than
    // falling back to something else.
    if (RAND_bytes(random, sizeof random) != 1) return fail("failed to generate the UI token");
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : random) {
        // Each byte becomes two hex digits, high nibble first, so 16 bytes give a 32-character
        // lowercase token; byte 0xa3 gives "a3".
        token.push_back(digits[byte >> 4]);
        token.push_back(digits[byte & 0x0f]);
    }
    return token;
}

Access::Access(std::string token, std::string_view address, std::uint16_t port)
    : token_(std::move(token)), cookie_name_("drovane_ui_token_" + std::to_string(port)) {
    const std::string suffix = ":" + std::to_string(port);
    // Any colon marks an IPv6 literal, which needs brackets in a Host header: ::1 on port 8080
    // gives "[::1]:8080".
    const bool ipv6 = address.find(':') != std::string_view::npos;
    hosts_.push_back(ipv6 ? "[" + std::string(address) + "]" + suffix : std::string(address) + suffix);
    hosts_.push_back("localhost" + suffix);
}

bool Access::token_matches(std::string_view candidate) const {
    // Length is compared first. CRYPTO_memcmp then takes the same time wherever the bytes differ.
    return candidate.size() == token_.size() && CRYPTO_memcmp(candidate.data(), token_.data(), token_.size()) == 0;
}

bool Access::authorized(std::string_view authorization, std::string_view cookie) const {
    authorization = trim(authorization);
    // The scheme word matches without regard to case and needs at least one character after
    // "Bearer ". A bearer token that fails still falls through to the cookie check.
    if (authorization.size() > 7 && util::iequals_ascii(authorization.substr(0, 7), "Bearer ")) {
        if (token_matches(trim(authorization.substr(7)))) return true;
    }
    auto from_cookie = cookie_value(cookie, cookie_name_);
    return from_cookie && token_matches(*from_cookie);
}

bool Access::host_allowed(std::string_view host) const {
    // The match is exact apart from case, so a Host without the port, or with another port, is
    // refused.
    return std::ranges::any_of(hosts_, [&](const std::string& allowed) { return util::iequals_ascii(host, allowed); });
}

bool Access::origin_allowed(std::string_view origin) const {
    // A missing Origin header is accepted; only an Origin that is present is checked.
    if (origin.empty()) return true;
    constexpr std::string_view scheme = "http://";
    // Only plain http origins can match, and the part after the scheme must equal an allowed host.
    if (!origin.starts_with(scheme)) return false;
    return host_allowed(origin.substr(scheme.size()));
}

std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        auto end = header.find(';');
        std::string_view pair = trim(header.substr(0, end));
        // The first pair with a matching name wins; pairs without '=' are skipped.
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        auto equals = pair.find('=');
        if (equals != std::string_view::npos && trim(pair.substr(0, equals)) == name) {
            return trim(pair.substr(equals + 1));
        }
    }
    return std::nullopt;
}

}  // namespace drovane::shell::web
