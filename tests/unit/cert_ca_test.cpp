#include "cert/ca.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "cert_test_support.hpp"

namespace drovane::cert {
namespace {

using testing::ScratchDir;

TEST(RootCertificate, CarriesExactlyTheRootParameters) {
    ScratchDir scratch;
    auto ca = load_or_create_ca(scratch.ca_dir());
    ASSERT_TRUE(ca) << ca.error();
    auto cert = testing::parse_cert(ca->cert_pem);
    ASSERT_TRUE(cert);
    X509* x = cert.get();

    EXPECT_EQ(X509_get_version(x), X509_VERSION_3);
    EXPECT_EQ(testing::common_name_of(X509_get_subject_name(x)), "Drovane Capture Root CA");
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)), 0);
    EXPECT_EQ(X509_get_signature_nid(x), NID_ecdsa_with_SHA256);
    EVP_PKEY* public_key = X509_get0_pubkey(x);
    EXPECT_TRUE(EVP_PKEY_is_a(public_key, "EC"));
    char curve[64] = {};
    EVP_PKEY_get_utf8_string_param(public_key, "group", curve, sizeof curve, nullptr);
    EXPECT_STREQ(curve, "prime256v1");
    EXPECT_EQ(X509_verify(x, public_key), 1) << "self-signed with its own key";

    auto expected_serial = testing::key_digest(x);
    expected_serial[0] &= 0x7f;
    auto serial = testing::serial_bytes(x);
    ASSERT_LE(serial.size(), 20u);
    EXPECT_LT(serial.front(), 0x80);
    // DER drops leading zero octets, so compare the number's trailing bytes.
    EXPECT_TRUE(std::equal(serial.rbegin(), serial.rend(), expected_serial.rbegin()));

    const long long lifetime = testing::validity_seconds(x);
    EXPECT_GE(lifetime, 3651LL * 86'400);
    EXPECT_LE(lifetime, 3651LL * 86'400 + 2);
    EXPECT_EQ(ASN1_STRING_type(X509_get0_notBefore(x)), V_ASN1_UTCTIME);

    EXPECT_EQ(testing::extensions_of(x),
              (std::vector<std::pair<int, bool>>{{NID_subject_key_identifier, false},
                                                 {NID_key_usage, true},
                                                 {NID_basic_constraints, true}}));
    EXPECT_EQ(X509_get_key_usage(x), static_cast<std::uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
    auto* constraints =
        static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(x, NID_basic_constraints, nullptr, nullptr));
    ASSERT_NE(constraints, nullptr);
    EXPECT_NE(constraints->ca, 0);
    EXPECT_EQ(constraints->pathlen, nullptr);
    BASIC_CONSTRAINTS_free(constraints);
    const ASN1_OCTET_STRING* key_id = X509_get0_subject_key_id(x);
    ASSERT_NE(key_id, nullptr);
    const auto digest = testing::key_digest(x);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key_id->data), key_id->length),
              std::string(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

TEST(RootCertificate, FilesAreOnePemBlockEachAndTheKeyIsPrivate) {
    ScratchDir scratch;
    auto ca = load_or_create_ca(scratch.ca_dir());
    ASSERT_TRUE(ca) << ca.error();
    const auto cert_text = testing::read_file(scratch.ca_dir() / "ca_cert.pem");
    const auto key_text = testing::read_file(scratch.ca_dir() / "ca_key.pem");
    EXPECT_EQ(cert_text, ca->cert_pem);
    EXPECT_EQ(key_text, ca->key_pem);
    EXPECT_TRUE(std::regex_match(cert_text, std::regex("-----BEGIN CERTIFICATE-----\n"
                                                       "([A-Za-z0-9+/]{64}\n)*[A-Za-z0-9+/=]{1,64}\n"
                                                       "-----END CERTIFICATE-----\n")));
    EXPECT_TRUE(std::regex_match(key_text, std::regex("-----BEGIN PRIVATE KEY-----\n[A-Za-z0-9+/=\n]+"
                                                      "-----END PRIVATE KEY-----\n")));
    auto key = testing::parse_key(key_text);
    auto cert = testing::parse_cert(cert_text);
    ASSERT_TRUE(key && cert);
    EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);

    struct stat info {};
    ASSERT_EQ(::stat((scratch.ca_dir() / "ca_key.pem").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(scratch.ca_dir().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(LoadOrCreateCa, LoadsTheSamePairUntilAFileGoesMissing) {
    ScratchDir scratch;
    auto first = load_or_create_ca(scratch.ca_dir());
    auto second = load_or_create_ca(scratch.ca_dir());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->cert_pem, second->cert_pem);
    EXPECT_EQ(first->key_pem, second->key_pem);
    EXPECT_EQ(certificate_serial_number(first->cert_pem), certificate_serial_number(second->cert_pem));

    std::filesystem::remove(scratch.ca_dir() / "ca_key.pem");
    auto renewed = load_or_create_ca(scratch.ca_dir());
    ASSERT_TRUE(renewed) << renewed.error();
    EXPECT_NE(renewed->cert_pem, first->cert_pem);
    EXPECT_NE(certificate_serial_number(renewed->cert_pem), certificate_serial_number(first->cert_pem));
    EXPECT_EQ(testing::read_file(scratch.ca_dir() / "ca_cert.pem"), renewed->cert_pem);
}

TEST(LoadOrCreateCa, PicksUpACaReplacedOnDisk) {
    ScratchDir scratch;
    ScratchDir other;
    auto original = load_or_create_ca(scratch.ca_dir());
    auto replacement = load_or_create_ca(other.ca_dir());
    ASSERT_TRUE(original && replacement);
    testing::write_file(scratch.ca_dir() / "ca_cert.pem", replacement->cert_pem);
    testing::write_file(scratch.ca_dir() / "ca_key.pem", replacement->key_pem);
    auto loaded = load_or_create_ca(scratch.ca_dir());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->cert_pem, replacement->cert_pem);
}

TEST(LoadOrCreateCa, ACorruptedPairFailsAndIsLeftAlone) {
    ScratchDir scratch;
    ASSERT_TRUE(load_or_create_ca(scratch.ca_dir()));
    const auto key_path = scratch.ca_dir() / "ca_key.pem";
    const auto cert_before = testing::read_file(scratch.ca_dir() / "ca_cert.pem");
    testing::write_file(key_path, "garbage");
    for (int call = 0; call < 2; ++call) {
        auto loaded = load_or_create_ca(scratch.ca_dir());
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), "invalid private key PEM: no start line");
    }
    EXPECT_EQ(testing::read_file(key_path), "garbage");
    EXPECT_EQ(testing::read_file(scratch.ca_dir() / "ca_cert.pem"), cert_before);
}

// A directory we did not create ourselves as private must never be used:
// whoever made it may hold the key of a CA planted there.
struct UnsafeDirCase {
    const char* name;
    void (*plant)(const std::filesystem::path& dir);
    const char* reason;
};

class UnsafeCaDir : public ::testing::TestWithParam<UnsafeDirCase> {};

TEST_P(UnsafeCaDir, IsRefusedWithAnErrorNamingIt) {
    ScratchDir scratch;
    const auto dir = scratch.ca_dir();
    GetParam().plant(dir);
    if (std::string(GetParam().name) == "owned_by_another_user" && ::geteuid() != 0) {
        GTEST_SKIP() << "only root can hand a directory to another user";
    }
    auto ca = load_or_create_ca(dir);
    ASSERT_FALSE(ca);
    EXPECT_EQ(ca.error(), dir.string() + GetParam().reason);
    EXPECT_FALSE(std::filesystem::exists(dir / "ca_key.pem"));
}

INSTANTIATE_TEST_SUITE_P(
    Planted, UnsafeCaDir,
    ::testing::Values(
        UnsafeDirCase{"world_writable", [](const auto& dir) { ::mkdir(dir.c_str(), 0700), ::chmod(dir.c_str(), 0777); },
                      " is writable by other users"},
        UnsafeDirCase{"group_writable", [](const auto& dir) { ::mkdir(dir.c_str(), 0700), ::chmod(dir.c_str(), 0770); },
                      " is writable by other users"},
        UnsafeDirCase{"owned_by_another_user",
                      [](const auto& dir) {
                          ::mkdir(dir.c_str(), 0700);
                          if (::geteuid() == 0 && ::chown(dir.c_str(), 65534, 65534) != 0) {
                              ADD_FAILURE() << "chown failed";
                          }
                      },
                      " is owned by another user"},
        UnsafeDirCase{"symlink_to_a_directory",
                      [](const auto& dir) {
                          std::filesystem::create_directory(dir.string() + "-target");
                          std::filesystem::create_directory_symlink(dir.string() + "-target", dir);
                      },
                      " is not a directory"},
        UnsafeDirCase{"regular_file", [](const auto& dir) { testing::write_file(dir, "x"); }, " is not a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadOrCreateCa, ConcurrentFirstUsersAllGetTheOnePairOnDisk) {
    ScratchDir scratch;
    constexpr int callers = 8;
    std::vector<Result<CertificateAuthority>> results(callers, fail("not run"));
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
        threads.emplace_back([&, i] { results[i] = load_or_create_ca(scratch.ca_dir()); });
    }
    for (auto& thread : threads) thread.join();

    const auto cert_on_disk = testing::read_file(scratch.ca_dir() / "ca_cert.pem");
    const auto key_on_disk = testing::read_file(scratch.ca_dir() / "ca_key.pem");
    for (const auto& result : results) {
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->cert_pem, cert_on_disk);
        EXPECT_EQ(result->key_pem, key_on_disk);
    }
    auto cert = testing::parse_cert(cert_on_disk);
    auto key = testing::parse_key(key_on_disk);
    ASSERT_TRUE(cert && key);
    EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);
    // No temporary files are left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.ca_dir()), {}), 2);
}

TEST(CaDir, IsTheTemporaryDirectoryJoinedWithTheFixedName) {
    testing::EnvVar tmpdir("TMPDIR", "/var/tmp/someone");
    EXPECT_EQ(ca_dir(), std::filesystem::path("/var/tmp/someone/drovane-capture-ca"));
}

// A self-signed certificate whose serial has the given content octets.
std::string certificate_with_serial(const std::vector<unsigned char>& content) {
    EvpPkeyPtr key(EVP_EC_gen("P-256"));
    X509Ptr cert(X509_new());
    std::string der = {0x02, static_cast<char>(content.size())};
    der.append(content.begin(), content.end());
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
    ASN1_INTEGER* serial = d2i_ASN1_INTEGER(nullptr, &cursor, static_cast<long>(der.size()));
    X509_set_serialNumber(cert.get(), serial);
    ASN1_INTEGER_free(serial);
    X509_set_pubkey(cert.get(), key.get());
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60);
    X509_sign(cert.get(), key.get(), EVP_sha256());
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert.get());
    char* bytes = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &bytes);
    return std::string(bytes, static_cast<std::size_t>(size));
}

TEST(CertificateSerialNumber, WritesTheContentOctetsAsLowercaseHexPairs) {
    EXPECT_EQ(certificate_serial_number(certificate_with_serial({0x4f, 0x0a, 0x9c})), "4f:0a:9c");
    // A positive serial with its top bit set keeps the sign octet of its encoding.
    EXPECT_EQ(certificate_serial_number(certificate_with_serial({0x00, 0xab, 0xcd})), "00:ab:cd");
    EXPECT_EQ(certificate_serial_number(certificate_with_serial({0x01})), "01");

    ScratchDir scratch;
    auto ca = load_or_create_ca(scratch.ca_dir());
    ASSERT_TRUE(ca);
    auto serial = certificate_serial_number(ca->cert_pem);
    ASSERT_TRUE(serial);
    EXPECT_TRUE(std::regex_match(*serial, std::regex("[0-9a-f]{2}(:[0-9a-f]{2}){0,19}")));
}

TEST(CertificateSerialNumber, FailsWithTheParsersTextWithoutACertificate) {
    EXPECT_EQ(certificate_serial_number("no PEM here"),
              fail("invalid certificate PEM: no start line"));
    ScratchDir scratch;
    auto ca = load_or_create_ca(scratch.ca_dir());
    ASSERT_TRUE(ca);
    EXPECT_EQ(certificate_serial_number(ca->key_pem),
              fail("expected a PEM block labelled CERTIFICATE, found PRIVATE KEY"));
}

}  // namespace
}  // namespace drovane::cert
