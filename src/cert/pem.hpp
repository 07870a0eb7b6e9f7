#pragma once

// Reading and writing the two PEM forms the CA and leaves use.

#include <string>
#include <string_view>

#include "cert/openssl.hpp"
#include "util/result.hpp"

namespace drovane::cert {

// The certificate in the first PEM block of `pem`, which must be labelled CERTIFICATE.
Result<X509Ptr> parse_first_certificate(std::string_view pem);

// The PKCS#8 key in the first PEM block of `pem`, which must be labelled PRIVATE KEY.
Result<EvpPkeyPtr> parse_pkcs8_private_key(std::string_view pem);

// One CERTIFICATE block: base64 DER in 64-character lines, LF endings.
Result<std::string> certificate_to_pem(X509* cert);

// One PRIVATE KEY block holding the unencrypted PKCS#8 encoding of `key`.
Result<std::string> private_key_to_pem(EVP_PKEY* key);

}  // namespace drovane::cert
