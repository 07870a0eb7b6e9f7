/*
 * Reads a PEM text block by block through OpenSSL's PEM reader over a memory BIO, collecting each
 * block's label and decoded bytes until the reader finds no further start line, which ends the
 * text without error.
 */
#include "proxy/pem_items.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>

#include "cert/openssl.hpp"

namespace drovane::proxy {

Result<std::vector<PemItem>> read_pem_items(std::string_view pem) {
    cert::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return fail("out of memory");
    // Stale errors from earlier OpenSSL calls would otherwise be what the end-of-text check peeks
    // at below.
    ERR_clear_error();
    std::vector<PemItem> items;
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
            // "No start line" is how the reader reports the end of the text.
            if (ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE) {
                ERR_clear_error();
                return items;
            }
            return fail(cert::openssl_error_text("malformed PEM"));
        }
        // The reader allocates name, header and data; they are copied out, then freed, and the
        // header is dropped.
        items.push_back({name, std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length))});
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
    }
}

}  // namespace drovane::proxy
