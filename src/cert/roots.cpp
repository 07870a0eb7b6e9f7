#include "cert/roots.hpp"

#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "cert/files.hpp"
#include "cert/pem.hpp"

namespace drovane::cert {

namespace generated {
// Written at build time by cmake/roots.cmake.
extern const std::string_view builtin_roots[];
extern const std::size_t builtin_root_total;
}  // namespace generated

namespace {

using X509StorePtr = std::unique_ptr<X509_STORE, OpensslDeleter<X509_STORE_free>>;

// Parsed on first use and kept for the life of the process; the text is compiled in,
// so an entry that does not parse is a build fault and is left out.
const std::vector<X509Ptr>& builtin_roots() {
    static const std::vector<X509Ptr> roots = [] {
        std::vector<X509Ptr> parsed;
        parsed.reserve(generated::builtin_root_total);
        for (std::size_t i = 0; i < generated::builtin_root_total; ++i) {
            if (auto cert = parse_first_certificate(generated::builtin_roots[i])) parsed.push_back(std::move(*cert));
        }
        return parsed;
    }();
    return roots;
}

// Every certificate of a PEM text; at least one.
Result<std::vector<X509Ptr>> parse_certificates(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    std::vector<X509Ptr> certs;
    while (X509Ptr cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) certs.push_back(std::move(cert));
    const unsigned long last = ERR_peek_last_error();
    const bool clean_end = ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
    if (!clean_end) return fail(openssl_error_text("unreadable PEM"));
    ERR_clear_error();
    if (certs.empty()) return fail("no certificate found");
    return certs;
}

Result<X509StorePtr> build_store(const std::string& extra_pem) {
    X509StorePtr store(X509_STORE_new());
    if (!store) return fail(openssl_error_text("out of memory"));
    std::vector<X509Ptr> extra;
    if (!extra_pem.empty()) {
        auto parsed = parse_certificates(extra_pem);
        if (!parsed) return fail(parsed.error());
        extra = std::move(*parsed);
    }
    for (const std::vector<X509Ptr>* certs : {&builtin_roots(), &std::as_const(extra)}) {
        for (const auto& cert : *certs) {
            if (X509_STORE_add_cert(store.get(), cert.get()) != 1) return fail(openssl_error_text("out of memory"));
        }
    }
    return store;
}

// One store of anchors shared by every client context: filling a fresh store
// with the built-in roots costs milliseconds, sharing it nothing. It is built
// again when the extra file's content changes.
class SharedStore {
public:
    Result<X509StorePtr> for_extra(const std::string& extra_pem) {
        std::lock_guard lock(mutex_);
        if (!store_ || extra_pem != extra_pem_) {
            auto built = build_store(extra_pem);
            if (!built) return fail(built.error());
            store_ = std::move(*built);
            extra_pem_ = extra_pem;
        }
        X509_STORE_up_ref(store_.get());
        return X509StorePtr(store_.get());
    }

private:
    std::mutex mutex_;
    std::string extra_pem_;
    X509StorePtr store_;
};

SharedStore& shared_store() {
    static SharedStore store;
    return store;
}

}  // namespace

std::size_t builtin_root_count() {
    return builtin_roots().size();
}

Status add_upstream_trust(boost::asio::ssl::context& context) {
    const char* variable = std::getenv(extra_ca_file_variable);
    const std::string extra_path = variable != nullptr ? variable : "";
    const auto extra_file_error = [&](const std::string& cause) {
        return fail(std::string("failed to read ") + extra_ca_file_variable + " " + extra_path + ": " + cause);
    };
    std::string extra_pem;
    if (!extra_path.empty()) {
        auto text = read_text_file(extra_path);
        if (!text) return extra_file_error(text.error());
        if (text->empty()) return extra_file_error("no certificate found");
        extra_pem = std::move(*text);
    }
    auto store = shared_store().for_extra(extra_pem);
    if (!store) return extra_path.empty() ? fail("failed to build upstream trust: " + store.error())
                                          : extra_file_error(store.error());
    SSL_CTX_set1_cert_store(context.native_handle(), store->get());
    return {};
}

}  // namespace drovane::cert
