#pragma once

// Who may use the headless UI server: the token, and the Host and Origin
// checks that keep other web sites (and DNS rebinding) away from it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace drovane::shell::web {

// DROVANE_UI_TOKEN when set and not empty (letters, digits and "-._~" only,
// since it travels in a URL and a cookie), otherwise 128 random bits in hex.
Result<std::string> choose_token();

class Access {
public:
    // `address` is the listening address as text (IPv6 without brackets).
    Access(std::string token, std::string_view address, std::uint16_t port);

    const std::string& token() const { return token_; }
    // One cookie name per port: browsers share cookies across the ports of a host.
    const std::string& cookie_name() const { return cookie_name_; }

    // The token from "Authorization: Bearer T" or from our cookie, compared in constant time.
    bool authorized(std::string_view authorization, std::string_view cookie) const;
    bool token_matches(std::string_view candidate) const;
    // Host must name the listening address or localhost, with our port.
    bool host_allowed(std::string_view host) const;
    // An Origin header, when present, must be our own origin.
    bool origin_allowed(std::string_view origin) const;

private:
    std::string token_;
    std::string cookie_name_;
    std::vector<std::string> hosts_;
};

// The value of cookie `name` in a Cookie header, if present.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name);

}  // namespace drovane::shell::web
