#pragma once

// Shared by the cert tests: a private scratch directory and OpenSSL readers
// that look at what the cert module produced.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <stdlib.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "cert/openssl.hpp"

namespace drovane::cert::testing {

namespace fs = std::filesystem;

// A fresh 0700 directory under /tmp, removed with everything in it.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "drovane-cert-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path ca_dir() const { return path_ / "drovane-capture-ca"; }

private:
    fs::path path_;
};

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline X509Ptr parse_cert(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

inline EvpPkeyPtr parse_key(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return EvpPkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

inline std::string common_name_of(X509_NAME* name) {
    if (X509_NAME_entry_count(name) != 1) return "<" + std::to_string(X509_NAME_entry_count(name)) + " entries>";
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, 0);
    if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) != NID_commonName) return "<not a commonName>";
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                       static_cast<std::size_t>(ASN1_STRING_length(value)));
}

// The extension NIDs in the order they appear, each with its critical flag.
inline std::vector<std::pair<int, bool>> extensions_of(X509* cert) {
    std::vector<std::pair<int, bool>> found;
    for (int i = 0; i < X509_get_ext_count(cert); ++i) {
        X509_EXTENSION* extension = X509_get_ext(cert, i);
        found.emplace_back(OBJ_obj2nid(X509_EXTENSION_get_object(extension)),
                           X509_EXTENSION_get_critical(extension) != 0);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// SHA-256 of the subject public key bytes, first 20 bytes.
inline std::array<unsigned char, 20> key_digest(X509* cert) {
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(cert);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bits->data, static_cast<std::size_t>(bits->length), digest, &length, EVP_sha256(), nullptr);
    std::array<unsigned char, 20> first{};
    std::copy_n(digest, first.size(), first.begin());
    return first;
}

// The serial's magnitude as big-endian bytes.
inline std::vector<unsigned char> serial_bytes(X509* cert) {
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    return {serial->data, serial->data + serial->length};
}

// notAfter minus notBefore, in seconds.
inline long long validity_seconds(X509* cert) {
    int days = 0;
    int seconds = 0;
    ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert));
    return static_cast<long long>(days) * 86'400 + seconds;
}

// A scoped change of one environment variable.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvVar() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace drovane::cert::testing
