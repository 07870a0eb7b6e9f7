/*
 * Text helpers for the connection layer: the current time as an HTTP date, and a printable TCP
 * endpoint.
 */
#include "proxy/connection.hpp"

#include <cstdio>
#include <ctime>

namespace drovane::proxy {

std::string http_date() {
    // Spelled out by hand: strftime's names follow the process locale.
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[40];
    // gmtime_r fills the fields in UTC. Every field has a fixed width, so the text is 29
    // characters for any four-digit year, well within the 40-byte buffer.
    const int length = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday],
                                     utc.tm_mday, months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                                     utc.tm_sec);
    return std::string(text, static_cast<std::size_t>(length));
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    const std::string port = std::to_string(endpoint.port());
    // IPv6 addresses are bracketed so the port's colon stays distinct from the address's own
    // colons.
    if (address.is_v6()) return "[" + address.to_string() + "]:" + port;
    return address.to_string() + ":" + port;
}

}  // namespace drovane::proxy
