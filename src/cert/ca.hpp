#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "cert/openssl.hpp"
#include "util/result.hpp"

namespace drovane::cert {

inline constexpr const char* ca_dir_name = "drovane-capture-ca";
inline constexpr const char* ca_cert_file_name = "ca_cert.pem";
inline constexpr const char* ca_key_file_name = "ca_key.pem";
inline constexpr const char* ca_common_name = "Drovane Capture Root CA";

// The per-user temporary directory joined with "drovane-capture-ca".
std::filesystem::path ca_dir();

// The parsed root key and certificate, used only as the issuer of leaves.
struct Issuer {
    EvpPkeyPtr key;
    X509Ptr cert;
};

using SharedIssuer = std::shared_ptr<Guarded<std::optional<Issuer>>>;

// Parses both texts into an issuer. Errors are the parser's own texts.
Result<Issuer> parse_issuer(std::string_view cert_pem, std::string_view key_pem);

// The loaded root. A short-lived value: each user loads its own; copies share
// the issuer (and its mutex).
class CertificateAuthority {
public:
    // Parses both texts and prepares the issuer.
    static Result<CertificateAuthority> from_pem(std::string cert_pem, std::string key_pem);

    std::string cert_pem;
    std::string key_pem;
    SharedIssuer issuer;

private:
    CertificateAuthority() = default;
};

// Loads the root from `dir`, creating and storing a new one when either PEM
// file is missing. The directory must be private to this user (created 0700
// when absent); any other directory is refused with a text naming it.
Result<CertificateAuthority> load_or_create_ca(const std::filesystem::path& dir);

// The serial number of the first PEM block's certificate: its content octets
// as lowercase hex pairs joined by ":" (for example "4f:0a:9c").
Result<std::string> certificate_serial_number(std::string_view cert_pem);

}  // namespace drovane::cert
