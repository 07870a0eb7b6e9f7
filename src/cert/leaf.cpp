/*
 * Issues per-host leaf certificates signed by the root and caches them with the TLS server
 * contexts built from them. leaf_for_host normalises the host and returns a cached leaf or issues
 * and stores a new one; tls_context_for reuses or builds a context for that leaf. One lock guards
 * the cache table with its entries, context count and use counter; signing takes the issuer's own
 * lock.
 */
#include "cert/leaf.hpp"

#include <openssl/x509v3.h>

#include "cert/pem.hpp"
#include "cert/x509_builder.hpp"
#include "util/text.hpp"

namespace drovane::cert {

namespace {

constexpr std::int64_t leaf_lifetime_seconds = 31'536'000;  // 365 days

// Signs under the issuer's lock, rebuilding the issuer first if its slot is empty.
Status sign_with_ca(X509* leaf, const CertificateAuthority& ca) {
    // The issuer lock is held through signing, so only one leaf at a time uses the shared root key
    // and certificate.
    auto held = ca.issuer->lock();
    if (!held) return fail(held.error());
    std::optional<Issuer>& issuer = **held;
    // An empty slot is refilled from the stored PEM texts before use.
    if (!issuer) {
        auto rebuilt = parse_issuer(ca.cert_pem, ca.key_pem);
        if (!rebuilt) return fail(rebuilt.error());
        issuer = std::move(*rebuilt);
    }
    // The leaf names the root's subject as its issuer, and the root's key then signs it.
    if (X509_set_issuer_name(leaf, X509_get_subject_name(issuer->cert.get())) != 1) {
        return fail("failed to set issuer name: " + openssl_error_text("out of memory"));
    }
    return sign_certificate(leaf, issuer->key.get());
}

Result<LeafCertificate> issue_leaf(const CertificateAuthority& ca, const std::string& host) {
    auto key = generate_p256_key();
    if (!key) return fail(key.error());
    auto cert = new_certificate(host, key->get(), leaf_lifetime_seconds);
    if (!cert) return fail(cert.error());
    X509* raw = cert->get();
    if (auto done = add_host_alt_name(raw, host); !done) return fail(done.error());
    if (auto done = add_key_usage(raw, {0 /* digitalSignature */, 2 /* keyEncipherment */}); !done) {
        return fail(done.error());
    }
    if (auto done = add_server_client_extended_key_usage(raw); !done) return fail(done.error());
    if (auto done = sign_with_ca(raw, ca); !done) return fail(done.error());
    auto cert_pem = certificate_to_pem(raw);
    if (!cert_pem) return fail(cert_pem.error());
    auto key_pem = private_key_to_pem(key->get());
    if (!key_pem) return fail(key_pem.error());
    return LeafCertificate{std::move(*cert_pem), std::move(*key_pem)};
}

}  // namespace

std::string normalise_host(std::string_view host) {
    std::string normalised = util::unicode_lower(host);
    // Only one trailing dot is removed: "Example.COM." becomes "example.com", and "a.." becomes
    // "a.".
    if (normalised.ends_with('.')) normalised.pop_back();
    return normalised;
}

Result<std::optional<LeafCertificate>> LeafCertificateCache::find(std::string_view normalised_host) {
    auto table = table_.lock();
    if (!table) return fail(table.error());
    const auto found = (*table)->entries.find(normalised_host);
    if (found == (*table)->entries.end()) return std::optional<LeafCertificate>();
    return std::optional<LeafCertificate>(found->second.leaf);
}

Status LeafCertificateCache::insert(std::string normalised_host, LeafCertificate leaf) {
    auto table = table_.lock();
    if (!table) return fail(table.error());
    Entry& entry = (*table)->entries[std::move(normalised_host)];
    // A replaced entry that held a context lowers the count, keeping it equal to the number of
    // entries with a context; the new entry starts with none and stamp 0.
    if (entry.tls_context) --(*table)->contexts;
    entry = Entry{std::move(leaf), nullptr, 0};
    return {};
}

Result<TlsServerContext> LeafCertificateCache::tls_context_for(std::string_view host, const LeafCertificate& leaf,
                                                               const TlsContextBuilder& build) {
    const std::string key = normalise_host(host);
    {
        auto table = table_.lock();
        if (!table) return fail(table.error());
        const auto found = (*table)->entries.find(key);
        // A cached context is reused only for the same leaf text; each use takes the next counter
        // value as its recency stamp.
        if (found != (*table)->entries.end() && found->second.tls_context &&
            found->second.leaf.cert_pem == leaf.cert_pem) {
            found->second.last_used = ++(*table)->uses;
            return found->second.tls_context;
        }
    }
    // Built without the lock: two first tunnels to a host may both build; one is kept.
    auto built = build(leaf.cert_pem, leaf.key_pem);
    if (!built) return fail(built.error());
    auto table = table_.lock();
    if (!table) return fail(table.error());
    const auto found = (*table)->entries.find(key);
    // Stored only if the entry still exists, still has no context and still holds the same leaf;
    // otherwise the built context is returned without being cached.
    if (found != (*table)->entries.end() && !found->second.tls_context &&
        found->second.leaf.cert_pem == leaf.cert_pem) {
        found->second.tls_context = *built;
        found->second.last_used = ++(*table)->uses;
        if (++(*table)->contexts > max_tls_contexts) drop_least_recent_context(**table);
    }
    return *built;
}

void LeafCertificateCache::drop_least_recent_context(Table& table) {
    Entry* oldest = nullptr;
    // Linear scan for the smallest stamp among entries with a context; the leaf stays, only its
    // context is dropped.
    for (auto& [host, entry] : table.entries) {
        if (entry.tls_context && (oldest == nullptr || entry.last_used < oldest->last_used)) oldest = &entry;
    }
    if (oldest == nullptr) return;
    oldest->tls_context.reset();
    --table.contexts;
}

Result<LeafCertificate> leaf_for_host(const CertificateAuthority& ca, LeafCertificateCache& cache,
                                      std::string_view host) {
    std::string normalised = normalise_host(host);
    auto cached = cache.find(normalised);
    if (!cached) return fail(cached.error());
    // Two callers missing at once may both issue; the later insert replaces the earlier leaf and
    // drops any context built for it, and each caller returns its own leaf.
    if (*cached) return std::move(**cached);

    auto leaf = issue_leaf(ca, normalised);
    if (!leaf) return fail(leaf.error());
    if (auto stored = cache.insert(std::move(normalised), *leaf); !stored) return fail(stored.error());
    return leaf;
}

}  // namespace drovane::cert
