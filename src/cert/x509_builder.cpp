/*
 * Builds X.509 certificates piece by piece with OpenSSL. new_certificate starts a version 3
 * certificate for a key with its serial, subject common name and validity window; the add_
 * functions attach single extensions; sign_certificate signs it. Every OpenSSL object made here
 * sits in a unique_ptr with its matching free function until OpenSSL takes it over, so each early
 * return frees what was built. Extensions are DER-encoded into the certificate by
 * X509_add1_ext_i2d, which is why the local structures can be freed after it. Signing has to come
 * last, because any field changed afterwards is not covered by the signature.
 */
#include "cert/x509_builder.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <ctime>
#include <memory>
#include <string>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/x509v3.h>

namespace drovane::cert {

namespace {

using BignumPtr = std::unique_ptr<BIGNUM, OpensslDeleter<BN_free>>;
using Asn1IntegerPtr = std::unique_ptr<ASN1_INTEGER, OpensslDeleter<ASN1_INTEGER_free>>;
using X509NamePtr = std::unique_ptr<X509_NAME, OpensslDeleter<X509_NAME_free>>;
using BitStringPtr = std::unique_ptr<ASN1_BIT_STRING, OpensslDeleter<ASN1_BIT_STRING_free>>;
using OctetStringPtr = std::unique_ptr<ASN1_OCTET_STRING, OpensslDeleter<ASN1_OCTET_STRING_free>>;
using BasicConstraintsPtr = std::unique_ptr<BASIC_CONSTRAINTS, OpensslDeleter<BASIC_CONSTRAINTS_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, OpensslDeleter<GENERAL_NAMES_free>>;
using GeneralNamePtr = std::unique_ptr<GENERAL_NAME, OpensslDeleter<GENERAL_NAME_free>>;

// Frees each object in the stack and then the stack itself; freeing only the stack would leave its
// elements behind.
void free_key_usage_list(EXTENDED_KEY_USAGE* list) {
    sk_ASN1_OBJECT_pop_free(list, ASN1_OBJECT_free);
}
using ExtendedKeyUsagePtr = std::unique_ptr<EXTENDED_KEY_USAGE, OpensslDeleter<free_key_usage_list>>;

Status add_extension(X509* cert, int nid, void* value, bool critical, std::string_view what) {
    // X509V3_ADD_DEFAULT fails when the certificate already has that extension, so each add_
    // function works once per certificate.
    if (X509_add1_ext_i2d(cert, nid, value, critical ? 1 : 0, X509V3_ADD_DEFAULT) != 1) {
        return fail("failed to add " + std::string(what) + ": " + openssl_error_text("encoding failed"));
    }
    return {};
}

Status set_serial_from_key(X509* cert) {
    auto id = public_key_id(cert);
    // Clearing the top bit keeps the DER INTEGER positive within 20 bytes; for example a first
    // byte of 0xC3 becomes 0x43. The same key therefore always yields the same serial.
    id[0] &= 0x7f;
    // BN_bin2bn reads big-endian and drops leading zero bytes, so the serial can come out shorter
    // than 20 bytes.
    BignumPtr number(BN_bin2bn(id.data(), static_cast<int>(id.size()), nullptr));
    Asn1IntegerPtr serial(number ? BN_to_ASN1_INTEGER(number.get(), nullptr) : nullptr);
    if (!serial || X509_set_serialNumber(cert, serial.get()) != 1) {
        return fail("failed to set serial number: " + openssl_error_text("encoding failed"));
    }
    return {};
}

Status set_subject(X509* cert, std::string_view common_name) {
    X509NamePtr name(X509_NAME_new());
    if (!name ||
        X509_NAME_add_entry_by_NID(name.get(), NID_commonName, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name.data()),
                                   static_cast<int>(common_name.size()), -1, 0) != 1 ||
        X509_set_subject_name(cert, name.get()) != 1) {
        return fail("failed to set subject name: " + openssl_error_text("encoding failed"));
    }
    return {};
}

// Two readings of the clock, as the times are two separate moments of creation.
Status set_validity(X509* cert, std::int64_t lifetime_seconds) {
    // notBefore is set one day back so clients whose clocks run behind still accept a certificate
    // made just now. notAfter is now plus the lifetime, e.g. 30 days gives now + 2592000 seconds.
    const std::time_t not_before = std::time(nullptr) - seconds_per_day;
    if (ASN1_TIME_set(X509_getm_notBefore(cert), not_before) == nullptr) {
        return fail("failed to set notBefore: " + openssl_error_text("time out of range"));
    }
    const std::time_t not_after = std::time(nullptr) + lifetime_seconds;
    if (ASN1_TIME_set(X509_getm_notAfter(cert), not_after) == nullptr) {
        return fail("failed to set notAfter: " + openssl_error_text("time out of range"));
    }
    return {};
}

Result<GeneralNamePtr> host_general_name(std::string_view host) {
    const std::string text(host);
    unsigned char address[16];
    OctetStringPtr octets;
    int type = GEN_DNS;
    void* value = nullptr;
    int address_size = 0;
    if (inet_pton(AF_INET, text.c_str(), address) == 1) {
        address_size = 4;
    } else if (inet_pton(AF_INET6, text.c_str(), address) == 1) {
        address_size = 16;
    }
    if (address_size != 0) {
        octets.reset(ASN1_OCTET_STRING_new());
        if (!octets || ASN1_OCTET_STRING_set(octets.get(), address, address_size) != 1) {
            return fail("failed to encode IP address: " + openssl_error_text("out of memory"));
        }
        type = GEN_IPADD;
        value = octets.get();
    } else {
        // A dNSName is an IA5String, which holds only 7-bit characters, so a host must arrive
        // already in ASCII form.
        for (const unsigned char c : host) {
            if (c >= 0x80) return fail("invalid DNS name " + text + ": only ASCII characters can be encoded");
        }
        octets.reset(ASN1_IA5STRING_new());
        if (!octets || ASN1_STRING_set(octets.get(), text.data(), static_cast<int>(text.size())) != 1) {
            return fail("failed to encode DNS name: " + openssl_error_text("out of memory"));
        }
        value = octets.get();
    }
    GeneralNamePtr name(GENERAL_NAME_new());
    if (!name) return fail("failed to encode alternative name: " + openssl_error_text("out of memory"));
    // set0 hands the string to the general name without a failure path; releasing it just after
    // keeps it from being freed twice.
    GENERAL_NAME_set0_value(name.get(), type, value);
    octets.release();  // now owned by `name`
    return name;
}

}  // namespace

Result<EvpPkeyPtr> generate_p256_key() {
    EvpPkeyPtr key(EVP_EC_gen("P-256"));
    if (!key) return fail("failed to generate P-256 key: " + openssl_error_text("key generation failed"));
    return key;
}

// The first 20 bytes of the SHA-256 of the subject public key bits. They stay zero-filled when the
// certificate has no key yet or the digest fails. The serial and the subject key identifier both
// come from these bytes.
std::array<unsigned char, 20> public_key_id(X509* cert) {
    std::array<unsigned char, 20> id{};
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(cert);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (bits != nullptr &&
        EVP_Digest(bits->data, static_cast<std::size_t>(bits->length), digest, &length, EVP_sha256(), nullptr) == 1) {
        std::copy_n(digest, id.size(), id.begin());
    }
    return id;
}

Result<X509Ptr> new_certificate(std::string_view common_name, EVP_PKEY* key, std::int64_t lifetime_seconds) {
    X509Ptr cert(X509_new());
    if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1 || X509_set_pubkey(cert.get(), key) != 1) {
        return fail("failed to start certificate: " + openssl_error_text("out of memory"));
    }
    // Runs after X509_set_pubkey because the serial is hashed from the key set just above.
    if (auto done = set_serial_from_key(cert.get()); !done) return fail(done.error());
    if (auto done = set_subject(cert.get(), common_name); !done) return fail(done.error());
    if (auto done = set_validity(cert.get(), lifetime_seconds); !done) return fail(done.error());
    return cert;
}

Status add_ca_basic_constraints(X509* cert) {
    BasicConstraintsPtr constraints(BASIC_CONSTRAINTS_new());
    if (!constraints) return fail("failed to add basic constraints: out of memory");
    constraints->ca = 1;
    // Marked critical, with no path length limit set.
    return add_extension(cert, NID_basic_constraints, constraints.get(), true, "basic constraints");
}

// Each value is a KeyUsage bit position; every one is set to 1 and the extension is marked
// critical.
Status add_key_usage(X509* cert, std::initializer_list<int> bits) {
    BitStringPtr usage(ASN1_BIT_STRING_new());
    if (!usage) return fail("failed to add key usage: out of memory");
    for (const int bit : bits) {
        if (ASN1_BIT_STRING_set_bit(usage.get(), bit, 1) != 1) return fail("failed to add key usage: out of memory");
    }
    return add_extension(cert, NID_key_usage, usage.get(), true, "key usage");
}

Status add_subject_key_identifier(X509* cert) {
    // The same 20 bytes as the serial, but without the top bit cleared.
    const auto id = public_key_id(cert);
    OctetStringPtr identifier(ASN1_OCTET_STRING_new());
    if (!identifier || ASN1_OCTET_STRING_set(identifier.get(), id.data(), static_cast<int>(id.size())) != 1) {
        return fail("failed to add subject key identifier: out of memory");
    }
    return add_extension(cert, NID_subject_key_identifier, identifier.get(), false, "subject key identifier");
}

Status add_server_client_extended_key_usage(X509* cert) {
    ExtendedKeyUsagePtr usage(sk_ASN1_OBJECT_new_null());
    if (!usage || sk_ASN1_OBJECT_push(usage.get(), OBJ_nid2obj(NID_server_auth)) == 0 ||
        sk_ASN1_OBJECT_push(usage.get(), OBJ_nid2obj(NID_client_auth)) == 0) {
        return fail("failed to add extended key usage: out of memory");
    }
    // Allows both TLS server and TLS client use; marked non-critical.
    return add_extension(cert, NID_ext_key_usage, usage.get(), false, "extended key usage");
}

Status add_host_alt_name(X509* cert, std::string_view host) {
    auto name = host_general_name(host);
    if (!name) return fail(name.error());
    GeneralNamesPtr names(sk_GENERAL_NAME_new_null());
    // If the push fails the name is still owned by `name` and gets freed; ownership moves only
    // after the push succeeds.
    if (!names || sk_GENERAL_NAME_push(names.get(), name->get()) == 0) {
        return fail("failed to add subject alternative name: out of memory");
    }
    name->release();  // now owned by `names`
    return add_extension(cert, NID_subject_alt_name, names.get(), false, "subject alternative name");
}

Status sign_certificate(X509* cert, EVP_PKEY* issuer_key) {
    // Ed25519 signs the message itself and takes no separate digest.
    const bool digestless = EVP_PKEY_is_a(issuer_key, "ED25519") || EVP_PKEY_is_a(issuer_key, "ED448");
    // X509_sign returns the signature length, so any value above zero means success; Ed25519 and
    // Ed448 keys get no digest, all other keys SHA-256.
    if (X509_sign(cert, issuer_key, digestless ? nullptr : EVP_sha256()) <= 0) {
        return fail("failed to sign certificate: " + openssl_error_text("signing failed"));
    }
    return {};
}

}  // namespace drovane::cert
