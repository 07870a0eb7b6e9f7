/*
 * Verifies minisign signatures with OpenSSL. Both the configured key and the signature arrive as
 * base64 of the whole minisign file, so each is decoded, split into lines, and its key or
 * signature line is base64-decoded again. verify_signature checks the algorithm tag and the key
 * id, then verifies Ed25519 over the data or its BLAKE2b-512 hash. Last, it verifies the global
 * signature over the file signature plus the trusted comment.
 */
#include "shell/updater/minisign.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <openssl/evp.h>

namespace drovane::updater {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::size_t signature_size = 64;

// Strict standard base64 (padding required, nothing but the alphabet).
std::optional<std::string> base64_decode(std::string_view text) {
    const auto in_alphabet = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    };
    // Padding is counted only at the end, up to two '=' signs; an '=' anywhere else fails the
    // alphabet check.
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
    if (!std::all_of(text.begin(), text.end() - static_cast<std::ptrdiff_t>(padding), in_alphabet)) {
        return std::nullopt;
    }
    // EVP_DecodeBlock writes 3 bytes per 4 characters, padding included, so the count is trimmed
    // by the padding: 8 characters ending in one '=' decode to 6 bytes, cut to 5.
    std::string bytes(text.size() / 4 * 3, '\0');
    const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                        reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (decoded < 0) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(decoded) - padding);
    return bytes;
}

// The lines of a minisign file; a final line feed and CRs before LFs are dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    // A trailing line feed ends the loop without adding an empty line, so "a\nb\n" gives two
    // lines.
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// minisign prints key ids as a little-endian number in upper-case hex.
std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
    // Bytes are printed last to first: an id stored as 01 02 03 04 05 06 07 08 prints as
    // 0807060504030201.
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
        text += digits[*byte >> 4];
        text += digits[*byte & 0x0f];
    }
    return text;
}

bool ed25519_verify(const PublicKey& key, std::string_view message, std::string_view signature) {
    using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
    using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
    // Returns false when OpenSSL cannot build the key or the context, and the caller reports that
    // as a signature mismatch.
    PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()),
                 EVP_PKEY_free);
    MdCtxPtr context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!pkey || !context) return false;
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
    // The buffer is sized to the largest digest and shrunk to the size EVP_Digest reports.
    std::string digest(EVP_MAX_MD_SIZE, '\0');
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &size,
                   EVP_blake2b512(), nullptr) != 1) {
        return std::nullopt;
    }
    digest.resize(size);
    return digest;
}

}  // namespace

Result<PublicKey> decode_public_key(std::string_view base64_file) {
    const auto invalid = [](std::string reason) { return fail("invalid update public key: " + reason); };
    const auto file = base64_decode(base64_file);
    if (!file) return invalid("not base64 text");
    const auto lines = lines_of(*file);
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix)) {
        return invalid("not a minisign public key file");
    }
    const auto raw = base64_decode(lines[1]);
    // The key must decode to 42 bytes: a 2-byte algorithm tag, the 8-byte key id at offset 2 and
    // the 32-byte key at offset 10.
    if (!raw || raw->size() != 42 || !raw->starts_with("Ed")) return invalid("not an Ed25519 minisign key");
    PublicKey key;
    std::copy_n(raw->begin() + 2, key.key_id.size(), key.key_id.begin());
    std::copy_n(raw->begin() + 10, key.key.size(), key.key.begin());
    return key;
}

Status verify_signature(std::string_view data, std::string_view base64_signature_file, const PublicKey& key) {
    if (base64_signature_file.empty()) return fail("update package is not signed");
    const auto invalid = [] { return fail("invalid update signature: not a minisign signature file"); };
    const auto file = base64_decode(base64_signature_file);
    if (!file) return invalid();
    const auto lines = lines_of(*file);
    // The file must have four lines: untrusted comment, signature, trusted comment, global
    // signature.
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix)) {
        return invalid();
    }
    const auto raw = base64_decode(lines[1]);
    const auto global_signature = base64_decode(lines[3]);
    // The signature line must decode to 74 bytes (tag, key id, 64-byte signature), and the global
    // signature to exactly 64 bytes.
    if (!raw || raw->size() != 2 + 8 + signature_size || !global_signature ||
        global_signature->size() != signature_size) {
        return invalid();
    }

    const std::string_view algorithm = std::string_view(*raw).substr(0, 2);
    if (algorithm != "ED" && algorithm != "Ed") {
        return fail("invalid update signature: unsupported algorithm " + std::string(algorithm));
    }
    std::array<std::uint8_t, 8> key_id{};
    std::copy_n(raw->begin() + 2, key_id.size(), key_id.begin());
    // A different key id is refused before any cryptography, and the message gives both ids in
    // minisign's printed form.
    if (key_id != key.key_id) {
        return fail("update package is signed by another key (key id " + key_id_text(key_id) + ", expected " +
                    key_id_text(key.key_id) + ")");
    }
    const std::string_view signature = std::string_view(*raw).substr(10);

    // "ED" signs the BLAKE2b-512 hash of the file, legacy "Ed" the file itself.
    std::optional<std::string> digest;
    if (algorithm == "ED") {
        digest = blake2b512(data);
        if (!digest) return fail("update signature check failed: BLAKE2b-512 unavailable");
    }
    if (!ed25519_verify(key, digest ? std::string_view(*digest) : data, signature)) {
        return fail("update signature does not match the package");
    }

    // The global signature covers the 64 signature bytes followed by the comment text after its
    // prefix, so editing the trusted comment makes this check fail.
    const std::string_view trusted_comment = lines[2].substr(trusted_prefix.size());
    std::string signed_comment(signature);
    signed_comment += trusted_comment;
    if (!ed25519_verify(key, signed_comment, *global_signature)) {
        return fail("update signature's trusted comment has been altered");
    }
    return {};
}

}  // namespace drovane::updater
