#pragma once

// Owning handles for the OpenSSL objects the cert module passes around, and
// the one way we turn OpenSSL's error queue into a text.

#include <memory>
#include <string>
#include <string_view>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace drovane::cert {

template <auto Free>
struct OpensslDeleter {
    template <class T>
    void operator()(T* object) const {
        Free(object);
    }
};

// OPENSSL_free is a macro; this gives it an address.
inline void openssl_free(void* memory) {
    OPENSSL_free(memory);
}

using X509Ptr = std::unique_ptr<X509, OpensslDeleter<X509_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpensslDeleter<EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, OpensslDeleter<BIO_free_all>>;

// The reason text of the earliest queued OpenSSL error (for example
// "no start line"), or `fallback` when the queue is empty. Clears the queue.
std::string openssl_error_text(std::string_view fallback);

}  // namespace drovane::cert
