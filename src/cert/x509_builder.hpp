#pragma once

// The pieces the root and the leaves are built from. Every certificate here
// is X.509 v3 with an ECDSA P-256 key and a serial derived from that key.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "cert/openssl.hpp"
#include "util/result.hpp"

namespace drovane::cert {

inline constexpr std::int64_t seconds_per_day = 86'400;

Result<EvpPkeyPtr> generate_p256_key();

// SHA-256 of the subject public key bytes, first 20 bytes.
std::array<unsigned char, 20> public_key_id(X509* cert);

// A v3 certificate for `key`: subject CN=`common_name`, serial from the key
// (top bit cleared, so positive), notBefore one day ago, notAfter
// `lifetime_seconds` from now. No issuer, no extensions, not signed.
Result<X509Ptr> new_certificate(std::string_view common_name, EVP_PKEY* key, std::int64_t lifetime_seconds);

// Critical basicConstraints cA=TRUE without a path length.
Status add_ca_basic_constraints(X509* cert);

// Critical keyUsage with exactly the given bits (KU_* bit numbers 0..8).
Status add_key_usage(X509* cert, std::initializer_list<int> bits);

// Not critical; the key id of public_key_id.
Status add_subject_key_identifier(X509* cert);

// Not critical; serverAuth then clientAuth.
Status add_server_client_extended_key_usage(X509* cert);

// Not critical; one iPAddress entry when `host` is an IPv4 or IPv6 literal,
// otherwise one dNSName entry (IA5String, so ASCII only).
Status add_host_alt_name(X509* cert, std::string_view host);

// Signs with `issuer_key`: SHA-256 for EC and RSA keys, none for Ed25519.
Status sign_certificate(X509* cert, EVP_PKEY* issuer_key);

}  // namespace drovane::cert
