#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ssl/context.hpp>

#include "app_state.hpp"
#include "cert/ca.hpp"
#include "util/result.hpp"

namespace drovane::cert {

// A leaf for one host: one CERTIFICATE block (the leaf alone) and one
// PRIVATE KEY block (PKCS#8, ECDSA P-256).
struct LeafCertificate {
    std::string cert_pem;
    std::string key_pem;

    bool operator==(const LeafCertificate&) const = default;
};

using TlsServerContext = std::shared_ptr<boost::asio::ssl::context>;
// Builds a TLS server context from a leaf's two PEM texts.
using TlsContextBuilder =
    std::function<Result<TlsServerContext>(const std::string& cert_pem, const std::string& key_pem)>;

// Lower-cases the host and removes one trailing ".": the cache key and the
// name put into the certificate.
std::string normalise_host(std::string_view host);

// The leaves issued during one proxy run, by normalised host. Leaves are kept
// for the run; TLS contexts (about 20 KiB each) only for the hosts used most
// recently. Ordered map: keys come from clients, so no hash collisions can be forced.
class LeafCertificateCache {
public:
    static constexpr std::size_t max_tls_contexts = 256;

    // The leaf cached for `normalised_host`, if any.
    Result<std::optional<LeafCertificate>> find(std::string_view normalised_host);
    // Stores `leaf`, replacing whatever another task stored meanwhile.
    Status insert(std::string normalised_host, LeafCertificate leaf);

    // The TLS server context for `leaf`, which the caller just got from
    // leaf_for_host for `host`. Built with `build` once per cached leaf and
    // kept beside it, so a repeat tunnel costs no PEM parse and no context
    // build; a leaf that is no longer the cached one gets a fresh context.
    // Errors are those of `build` or the poisoned-lock text.
    Result<TlsServerContext> tls_context_for(std::string_view host, const LeafCertificate& leaf,
                                             const TlsContextBuilder& build);

private:
    struct Entry {
        LeafCertificate leaf;
        TlsServerContext tls_context;
        std::uint64_t last_used = 0;
    };
    struct Table {
        std::map<std::string, Entry, std::less<>> entries;
        std::uint64_t uses = 0;    // the clock of last_used
        std::size_t contexts = 0;  // entries holding a TLS context
    };
    static void drop_least_recent_context(Table& table);

    Guarded<Table> table_;
};

// The cached leaf for `host`, or a new one signed by `ca` and cached. No lock
// is held while a key is generated; the issuer's lock only while signing.
Result<LeafCertificate> leaf_for_host(const CertificateAuthority& ca, LeafCertificateCache& cache,
                                      std::string_view host);

}  // namespace drovane::cert
