#include "cert/roots.hpp"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/ssl.h>

#include "cert/pem.hpp"

namespace drovane::cert {

namespace generated {
// Written at build time by cmake/roots.cmake.
extern const std::string_view builtin_roots[];
extern const std::size_t builtin_root_total;
}  // namespace generated

namespace {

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

}  // namespace

std::size_t builtin_root_count() {
    return builtin_roots().size();
}

Status add_upstream_trust(boost::asio::ssl::context& context) {
    X509_STORE* store = SSL_CTX_get_cert_store(context.native_handle());
    for (const auto& root : builtin_roots()) {
        if (X509_STORE_add_cert(store, root.get()) != 1) {
            return fail("failed to add built-in root: " + openssl_error_text("out of memory"));
        }
    }
    const char* extra = std::getenv(extra_ca_file_variable);
    if (extra == nullptr || *extra == '\0') return {};
    boost::system::error_code error;
    context.load_verify_file(extra, error);
    if (error) {
        return fail(std::string("failed to read ") + extra_ca_file_variable + " " + extra + ": " + error.message());
    }
    return {};
}

}  // namespace drovane::cert
