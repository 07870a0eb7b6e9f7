#include "cert/leaf.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cert_test_support.hpp"

namespace drovane::cert {
namespace {

using testing::ScratchDir;

TEST(NormaliseHost, LowercasesAndDropsOneTrailingDot) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Example.COM.", "example.com"},
        {"example.com", "example.com"},
        {"example.com..", "example.com."},
        {"API.Example.com:443", "api.example.com:443"},
        {"192.168.1.10", "192.168.1.10"},
        {"::1", "::1"},
        {"ÄPFEL.de", "äpfel.de"},
        {".", ""},
    };
    for (const auto& [host, expected] : cases) EXPECT_EQ(normalise_host(host), expected) << host;
}

class LeafTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto loaded = load_or_create_ca(scratch_.ca_dir());
        ASSERT_TRUE(loaded) << loaded.error();
        ca_.emplace(std::move(*loaded));
        ca_cert_ = testing::parse_cert(ca_->cert_pem);
    }

    // Verifies `leaf` against the root as the only anchor, as a client that trusts it would.
    bool chains_to_root(X509* leaf) {
        std::unique_ptr<X509_STORE, OpensslDeleter<X509_STORE_free>> store(X509_STORE_new());
        X509_STORE_add_cert(store.get(), ca_cert_.get());
        std::unique_ptr<X509_STORE_CTX, OpensslDeleter<X509_STORE_CTX_free>> context(X509_STORE_CTX_new());
        X509_STORE_CTX_init(context.get(), store.get(), leaf, nullptr);
        X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER);
        return X509_verify_cert(context.get()) == 1;
    }

    ScratchDir scratch_;
    std::optional<CertificateAuthority> ca_;
    X509Ptr ca_cert_;
    LeafCertificateCache cache_;
};

struct LeafCase {
    const char* name;
    const char* host;
    const char* common_name;
    int alt_name_type;
    std::string alt_name_value;  // the DNS name, or the raw address bytes
};

class LeafParameters : public LeafTest, public ::testing::WithParamInterface<LeafCase> {};

TEST_P(LeafParameters, CarriesExactlyTheLeafParameters) {
    const LeafCase& expected = GetParam();
    auto leaf = leaf_for_host(*ca_, cache_, expected.host);
    ASSERT_TRUE(leaf) << leaf.error();
    auto cert = testing::parse_cert(leaf->cert_pem);
    auto key = testing::parse_key(leaf->key_pem);
    ASSERT_TRUE(cert && key);
    X509* x = cert.get();

    EXPECT_EQ(leaf->cert_pem.find("-----BEGIN CERTIFICATE-----"), 0u);
    EXPECT_EQ(leaf->cert_pem.find("-----BEGIN", 1), std::string::npos) << "the leaf alone, no chain";
    EXPECT_EQ(leaf->key_pem.find("-----BEGIN PRIVATE KEY-----"), 0u);
    EXPECT_EQ(X509_check_private_key(x, key.get()), 1);
    EXPECT_TRUE(EVP_PKEY_is_a(key.get(), "EC"));

    EXPECT_EQ(X509_get_version(x), X509_VERSION_3);
    EXPECT_EQ(testing::common_name_of(X509_get_subject_name(x)), expected.common_name);
    EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(x), X509_get_subject_name(ca_cert_.get())), 0);
    EXPECT_EQ(X509_get_signature_nid(x), NID_ecdsa_with_SHA256);
    EXPECT_EQ(X509_verify(x, X509_get0_pubkey(ca_cert_.get())), 1);
    EXPECT_TRUE(chains_to_root(x));

    auto expected_serial = testing::key_digest(x);
    expected_serial[0] &= 0x7f;
    auto serial = testing::serial_bytes(x);
    ASSERT_LE(serial.size(), 20u);
    EXPECT_TRUE(std::equal(serial.rbegin(), serial.rend(), expected_serial.rbegin()));
    const long long lifetime = testing::validity_seconds(x);
    EXPECT_GE(lifetime, 366LL * 86'400);
    EXPECT_LE(lifetime, 366LL * 86'400 + 2);

    EXPECT_EQ(testing::extensions_of(x), (std::vector<std::pair<int, bool>>{{NID_key_usage, true},
                                                                            {NID_subject_alt_name, false},
                                                                            {NID_ext_key_usage, false}}));
    EXPECT_EQ(X509_get_key_usage(x), static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));
    auto* usages = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x, NID_ext_key_usage, nullptr, nullptr));
    ASSERT_NE(usages, nullptr);
    ASSERT_EQ(sk_ASN1_OBJECT_num(usages), 2);
    EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(usages, 0)), NID_server_auth);
    EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(usages, 1)), NID_client_auth);
    sk_ASN1_OBJECT_pop_free(usages, ASN1_OBJECT_free);

    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr));
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(sk_GENERAL_NAME_num(names), 1);
    int type = 0;
    auto* value = static_cast<ASN1_STRING*>(GENERAL_NAME_get0_value(sk_GENERAL_NAME_value(names, 0), &type));
    EXPECT_EQ(type, expected.alt_name_type);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                          static_cast<std::size_t>(ASN1_STRING_length(value))),
              expected.alt_name_value);
    GENERAL_NAMES_free(names);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, LeafParameters,
    ::testing::Values(LeafCase{"dns_name", "Example.COM.", "example.com", GEN_DNS, "example.com"},
                      LeafCase{"ipv4", "192.168.1.10", "192.168.1.10", GEN_IPADD, std::string("\xc0\xa8\x01\x0a", 4)},
                      LeafCase{"ipv6_loopback", "::1", "::1", GEN_IPADD, std::string(15, '\0') + "\x01"},
                      LeafCase{"ipv4_with_leading_zero_is_a_name", "010.1.1.1", "010.1.1.1", GEN_DNS, "010.1.1.1"},
                      LeafCase{"bracketed_ipv6_is_a_name", "[::1]", "[::1]", GEN_DNS, "[::1]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LeafTest, IsIssuedOncePerNormalisedHost) {
    auto first = leaf_for_host(*ca_, cache_, "example.com");
    auto same = leaf_for_host(*ca_, cache_, "Example.COM.");
    auto other = leaf_for_host(*ca_, cache_, "example.org");
    ASSERT_TRUE(first && same && other);
    EXPECT_EQ(same->cert_pem, first->cert_pem);
    EXPECT_EQ(same->key_pem, first->key_pem);
    EXPECT_NE(other->key_pem, first->key_pem);

    // A new run starts with an empty cache: a new key and serial number.
    LeafCertificateCache next_run;
    auto renewed = leaf_for_host(*ca_, next_run, "example.com");
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed->key_pem, first->key_pem);
    EXPECT_NE(testing::serial_bytes(testing::parse_cert(renewed->cert_pem).get()),
              testing::serial_bytes(testing::parse_cert(first->cert_pem).get()));
}

TEST_F(LeafTest, ANonAsciiHostFailsAndLeavesNoEntry) {
    auto leaf = leaf_for_host(*ca_, cache_, "bücher.example");
    ASSERT_FALSE(leaf);
    EXPECT_EQ(leaf.error(), "invalid DNS name bücher.example: only ASCII characters can be encoded");
    EXPECT_EQ(cache_.find("bücher.example"), Result<std::optional<LeafCertificate>>(std::nullopt));
}

TEST_F(LeafTest, RebuildsAnEmptyIssuerSlot) {
    (**ca_->issuer->lock()).reset();
    auto leaf = leaf_for_host(*ca_, cache_, "example.com");
    ASSERT_TRUE(leaf) << leaf.error();
    EXPECT_TRUE(chains_to_root(testing::parse_cert(leaf->cert_pem).get()));
}

TEST_F(LeafTest, APoisonedIssuerLockIsReportedAndNothingIsCached) {
    try {
        auto held = ca_->issuer->lock();
        throw std::runtime_error("a signer failed");
    } catch (const std::runtime_error&) {
    }
    auto leaf = leaf_for_host(*ca_, cache_, "example.com");
    EXPECT_EQ(leaf, fail("poisoned lock: another task failed inside"));
    EXPECT_EQ(cache_.find("example.com"), Result<std::optional<LeafCertificate>>(std::nullopt));
}

TEST_F(LeafTest, ConcurrentTunnelsToOneNewHostAllGetAValidLeaf) {
    std::vector<Result<LeafCertificate>> results(8, fail("not run"));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            // Each tunnel loads its own CA, as the CONNECT handler does.
            auto ca = load_or_create_ca(scratch_.ca_dir());
            results[i] = ca ? leaf_for_host(*ca, cache_, "busy.example") : fail(ca.error());
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) {
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(chains_to_root(testing::parse_cert(result->cert_pem).get()));
    }
    auto cached = cache_.find("busy.example");
    ASSERT_TRUE(cached && *cached);
}

// Counts builds and hands out a fresh context each time.
struct CountingBuilder {
    std::shared_ptr<std::atomic<int>> builds = std::make_shared<std::atomic<int>>(0);
    Result<TlsServerContext> operator()(const std::string&, const std::string&) const {
        ++*builds;
        return std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
    }
};

TEST_F(LeafTest, ReusesTheTlsContextWhileTheLeafStaysTheCurrentOne) {
    CountingBuilder build;
    auto leaf = leaf_for_host(*ca_, cache_, "example.com");
    ASSERT_TRUE(leaf);
    auto first = cache_.tls_context_for("example.com", *leaf, build);
    auto again = cache_.tls_context_for("EXAMPLE.com.", *leaf, build);
    ASSERT_TRUE(first && again);
    EXPECT_EQ(*first, *again);
    EXPECT_EQ(*build.builds, 1);

    // Another task's leaf replaced the entry: the old context must not be handed out for it.
    LeafCertificateCache elsewhere;
    auto replacement = leaf_for_host(*ca_, elsewhere, "example.com");
    ASSERT_TRUE(replacement && cache_.insert("example.com", *replacement));
    auto current = cache_.tls_context_for("example.com", *replacement, build);
    ASSERT_TRUE(current);
    EXPECT_NE(*current, *first);
    EXPECT_EQ(*build.builds, 2);
}

TEST_F(LeafTest, ATlsContextBuildFailureIsPassedOnAndNotKept) {
    auto leaf = leaf_for_host(*ca_, cache_, "example.com");
    ASSERT_TRUE(leaf);
    const TlsContextBuilder failing = [](const std::string&, const std::string&) -> Result<TlsServerContext> {
        return fail("failed to create TLS server config: bad key");
    };
    EXPECT_EQ(cache_.tls_context_for("example.com", *leaf, failing),
              fail("failed to create TLS server config: bad key"));
    CountingBuilder build;
    EXPECT_TRUE(cache_.tls_context_for("example.com", *leaf, build));
    EXPECT_EQ(*build.builds, 1);
}

TEST_F(LeafTest, KeepsTlsContextsOnlyForTheMostRecentlyUsedHosts) {
    CountingBuilder build;
    const auto host = [](std::size_t i) { return "h" + std::to_string(i) + ".example"; };
    const auto leaf = [&](std::size_t i) { return LeafCertificate{"cert of " + host(i), "key"}; };
    const auto context = [&](std::size_t i) { return cache_.tls_context_for(host(i), leaf(i), build); };
    const std::size_t limit = LeafCertificateCache::max_tls_contexts;
    for (std::size_t i = 0; i < limit; ++i) {
        ASSERT_TRUE(cache_.insert(host(i), leaf(i)));
        ASSERT_TRUE(context(i));
    }
    ASSERT_TRUE(context(0));  // a hit: host 1 is now the least recently used
    ASSERT_TRUE(cache_.insert(host(limit), leaf(limit)));
    ASSERT_TRUE(context(limit));
    EXPECT_EQ(*build.builds, static_cast<int>(limit) + 1);

    ASSERT_TRUE(context(0) && context(limit) && context(2));
    EXPECT_EQ(*build.builds, static_cast<int>(limit) + 1) << "kept contexts are reused";
    ASSERT_TRUE(context(1));
    EXPECT_EQ(*build.builds, static_cast<int>(limit) + 2) << "the dropped one is built again";
    EXPECT_EQ(cache_.find(host(1)), Result<std::optional<LeafCertificate>>(leaf(1))) << "its leaf stays";
}

}  // namespace
}  // namespace drovane::cert
