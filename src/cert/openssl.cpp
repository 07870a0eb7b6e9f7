/*
 * Turns OpenSSL's error queue into one message: the earliest queued error's reason text, else its
 * full error string, else the caller's fallback.
 */
#include "cert/openssl.hpp"

#include <openssl/err.h>

namespace drovane::cert {

std::string openssl_error_text(std::string_view fallback) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(fallback);
    if (const char* reason = ERR_reason_error_string(code)) return reason;
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

}  // namespace drovane::cert
