#include "cert/ca.hpp"

#include <map>
#include <mutex>

#include <openssl/x509v3.h>

#include "cert/pem.hpp"
#include "cert/files.hpp"
#include "cert/x509_builder.hpp"
#include "util/paths.hpp"

namespace drovane::cert {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t ca_lifetime_seconds = 315'360'000;  // 3,650 days

// The directory may sit in the shared /tmp: a directory someone else made
// (and could have planted a CA in) is never used.
Status use_private_dir(const fs::path& dir) {
    auto checked = util::ensure_private_dir(dir);
    if (checked) return {};
    if (checked.error().starts_with(dir.string())) return fail(checked.error());
    return fail("cannot use CA directory " + dir.string() + ": " + checked.error());
}

// Creation is serialised so that two first users in this process cannot
// interleave their writes into a certificate and a key of different pairs.
std::mutex& creation_mutex() {
    static std::mutex mutex;
    return mutex;
}

bool pair_present(const fs::path& cert_path, const fs::path& key_path) {
    return metadata_readable(cert_path) && metadata_readable(key_path);
}

// The pair last parsed from each directory. Every CONNECT loads the CA, and
// OpenSSL 3 takes about a millisecond to decode a PEM key, while reading the
// two small files costs microseconds: the files are still read on every call,
// and only texts equal to the ones parsed before skip the parse.
class ParsedPairs {
public:
    std::optional<CertificateAuthority> find(const fs::path& dir, const std::string& cert_pem,
                                             const std::string& key_pem) {
        std::lock_guard lock(mutex_);
        const auto found = pairs_.find(dir);
        if (found == pairs_.end()) return std::nullopt;
        const CertificateAuthority& ca = found->second;
        // A signer failed while holding the issuer: parse afresh.
        if (ca.cert_pem != cert_pem || ca.key_pem != key_pem || ca.issuer->poisoned()) return std::nullopt;
        return ca;
    }

    void remember(const fs::path& dir, const CertificateAuthority& ca) {
        std::lock_guard lock(mutex_);
        pairs_.insert_or_assign(dir, ca);
    }

private:
    std::mutex mutex_;
    std::map<fs::path, CertificateAuthority> pairs_;
};

ParsedPairs& parsed_pairs() {
    static ParsedPairs pairs;
    return pairs;
}

Result<CertificateAuthority> load_pair(const fs::path& dir) {
    auto cert_pem = read_text_file(dir / ca_cert_file_name);
    if (!cert_pem) return fail(cert_pem.error());
    auto key_pem = read_text_file(dir / ca_key_file_name);
    if (!key_pem) return fail(key_pem.error());
    if (auto parsed = parsed_pairs().find(dir, *cert_pem, *key_pem)) return std::move(*parsed);
    auto ca = CertificateAuthority::from_pem(std::move(*cert_pem), std::move(*key_pem));
    if (ca) parsed_pairs().remember(dir, *ca);
    return ca;
}

Result<X509Ptr> build_root_certificate(EVP_PKEY* key) {
    auto cert = new_certificate(ca_common_name, key, ca_lifetime_seconds);
    if (!cert) return fail(cert.error());
    X509* raw = cert->get();
    if (X509_set_issuer_name(raw, X509_get_subject_name(raw)) != 1) {
        return fail("failed to set issuer name: " + openssl_error_text("out of memory"));
    }
    if (auto done = add_ca_basic_constraints(raw); !done) return fail(done.error());
    if (auto done = add_key_usage(raw, {5 /* keyCertSign */, 6 /* cRLSign */}); !done) return fail(done.error());
    if (auto done = add_subject_key_identifier(raw); !done) return fail(done.error());
    if (auto done = sign_certificate(raw, key); !done) return fail(done.error());
    return cert;
}

Result<CertificateAuthority> create_pair(const fs::path& cert_path, const fs::path& key_path) {
    auto key = generate_p256_key();
    if (!key) return fail(key.error());
    auto cert = build_root_certificate(key->get());
    if (!cert) return fail(cert.error());
    auto cert_pem = certificate_to_pem(cert->get());
    if (!cert_pem) return fail(cert_pem.error());
    auto key_pem = private_key_to_pem(key->get());
    if (!key_pem) return fail(key_pem.error());
    auto ca = CertificateAuthority::from_pem(*cert_pem, *key_pem);
    if (!ca) return fail(ca.error());
    if (auto written = util::write_file_atomic(cert_path, *cert_pem, 0644); !written) return fail(written.error());
    if (auto written = util::write_file_atomic(key_path, *key_pem, 0600); !written) return fail(written.error());
    return ca;
}

}  // namespace

fs::path ca_dir() {
    return util::user_temp_dir() / ca_dir_name;
}

Result<Issuer> parse_issuer(std::string_view cert_pem, std::string_view key_pem) {
    auto key = parse_pkcs8_private_key(key_pem);
    if (!key) return fail(key.error());
    auto cert = parse_first_certificate(cert_pem);
    if (!cert) return fail(cert.error());
    return Issuer{std::move(*key), std::move(*cert)};
}

Result<CertificateAuthority> CertificateAuthority::from_pem(std::string cert_pem, std::string key_pem) {
    auto issuer = parse_issuer(cert_pem, key_pem);
    if (!issuer) return fail(issuer.error());
    CertificateAuthority ca;
    ca.cert_pem = std::move(cert_pem);
    ca.key_pem = std::move(key_pem);
    ca.issuer = std::make_shared<Guarded<std::optional<Issuer>>>(std::optional<Issuer>(std::move(*issuer)));
    return ca;
}

Result<CertificateAuthority> load_or_create_ca(const fs::path& dir) {
    if (auto usable = use_private_dir(dir); !usable) return fail(usable.error());
    const fs::path cert_path = dir / ca_cert_file_name;
    const fs::path key_path = dir / ca_key_file_name;
    if (pair_present(cert_path, key_path)) return load_pair(dir);

    std::lock_guard creating(creation_mutex());
    // Another caller may have created the pair while this one waited.
    if (pair_present(cert_path, key_path)) return load_pair(dir);
    auto created = create_pair(cert_path, key_path);
    if (created) parsed_pairs().remember(dir, *created);
    return created;
}

Result<std::string> certificate_serial_number(std::string_view cert_pem) {
    auto cert = parse_first_certificate(cert_pem);
    if (!cert) return fail(cert.error());
    unsigned char* der = nullptr;
    const int der_size = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert->get()), &der);
    std::unique_ptr<unsigned char, OpensslDeleter<openssl_free>> owned(der);
    if (der_size < 2) return fail("CA certificate has no serial number");
    // Skip the INTEGER tag and its length (short or long form) to reach the content octets.
    std::size_t offset = 2;
    if ((der[1] & 0x80) != 0) offset += der[1] & 0x7f;
    if (offset >= static_cast<std::size_t>(der_size)) return fail("CA certificate has no serial number");
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = offset; i < static_cast<std::size_t>(der_size); ++i) {
        if (!text.empty()) text += ':';
        text += digits[der[i] >> 4];
        text += digits[der[i] & 0x0f];
    }
    return text;
}

}  // namespace drovane::cert
