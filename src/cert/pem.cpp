/*
 * Reads and writes the PEM forms the certificate code exchanges, through OpenSSL memory BIOs.
 * Parsing reads only the first PEM block of a text, checks its label exactly, then decodes the DER
 * body with the matching d2i call. Writing encodes into a fresh memory BIO and copies its contents
 * out as a string. Every failure carries OpenSSL's queued reason, or a fixed fallback when the
 * queue is empty.
 */
#include "cert/pem.hpp"

#include <cstring>
#include <memory>

#include <openssl/pem.h>
#include <openssl/x509.h>

namespace drovane::cert {

namespace {

// One PEM block as read by OpenSSL; freed with OPENSSL_free.
struct PemBlock {
    std::unique_ptr<char, OpensslDeleter<openssl_free>> name;
    std::unique_ptr<char, OpensslDeleter<openssl_free>> header;
    std::unique_ptr<unsigned char, OpensslDeleter<openssl_free>> data;
    long length = 0;
};

Result<PemBlock> read_first_block(std::string_view pem, std::string_view what) {
    // The read-only memory BIO reads the bytes of `pem` in place, so `pem` must stay alive while
    // `bio` is used.
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return fail(openssl_error_text("out of memory"));
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    // On success PEM_read_bio allocates all three buffers; they are handed to the block at once,
    // so every later exit frees them.
    if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
        return fail("invalid " + std::string(what) + " PEM: " + openssl_error_text("no PEM block"));
    }
    PemBlock block;
    block.name.reset(name);
    block.header.reset(header);
    block.data.reset(data);
    block.length = length;
    return block;
}

Status expect_label(const PemBlock& block, std::string_view label) {
    // Exact text match, so blocks labelled "X509 CERTIFICATE", "TRUSTED CERTIFICATE" or "EC
    // PRIVATE KEY" are rejected.
    if (label == block.name.get()) return {};
    return fail("expected a PEM block labelled " + std::string(label) + ", found " + block.name.get());
}

Result<std::string> drain(BIO* bio) {
    char* bytes = nullptr;
    // The returned pointer points into the BIO's own buffer, so the bytes are copied out before
    // the BIO is freed; a size of zero means nothing was written.
    const long size = BIO_get_mem_data(bio, &bytes);
    if (size <= 0) return fail(openssl_error_text("PEM encoding failed"));
    return std::string(bytes, static_cast<std::size_t>(size));
}

}  // namespace

Result<X509Ptr> parse_first_certificate(std::string_view pem) {
    auto block = read_first_block(pem, "certificate");
    if (!block) return fail(block.error());
    if (auto label = expect_label(*block, "CERTIFICATE"); !label) return fail(label.error());
    // d2i advances the pointer it is given; a separate cursor keeps block->data pointing at the
    // allocation that must be freed.
    const unsigned char* cursor = block->data.get();
    X509Ptr cert(d2i_X509(nullptr, &cursor, block->length));
    if (!cert) return fail("invalid certificate: " + openssl_error_text("not a DER certificate"));
    return cert;
}

Result<EvpPkeyPtr> parse_pkcs8_private_key(std::string_view pem) {
    auto block = read_first_block(pem, "private key");
    if (!block) return fail(block.error());
    if (auto label = expect_label(*block, "PRIVATE KEY"); !label) return fail(label.error());
    const unsigned char* cursor = block->data.get();
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpensslDeleter<PKCS8_PRIV_KEY_INFO_free>> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, block->length));
    if (!info) return fail("invalid PKCS#8 private key: " + openssl_error_text("not a DER PKCS#8 key"));
    // The key algorithm comes from the PKCS#8 info; the info stays owned here and is freed on
    // every return.
    EvpPkeyPtr key(EVP_PKCS82PKEY(info.get()));
    if (!key) return fail("unsupported private key: " + openssl_error_text("unknown key algorithm"));
    return key;
}

Result<std::string> certificate_to_pem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) {
        return fail(openssl_error_text("certificate PEM encoding failed"));
    }
    return drain(bio.get());
}

Result<std::string> private_key_to_pem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // PEM_write_bio_PrivateKey writes PKCS#8 ("PRIVATE KEY") in OpenSSL 3.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return fail(openssl_error_text("private key PEM encoding failed"));
    }
    return drain(bio.get());
}

}  // namespace drovane::cert
