#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace drovane::updater {

// A minisign public key: its 8-byte id and the Ed25519 key.
struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Reads the base64 text of a whole minisign public-key file (its untrusted
// comment line and its key line), the form in which the key is configured.
// Error: "invalid update public key: REASON".
Result<PublicKey> decode_public_key(std::string_view base64_file);

// Checks `data` against the base64 text of a whole minisign signature file:
// the signature over the file (prehashed BLAKE2b-512 "ED" or legacy "Ed"),
// made by `key`, and the signature over the trusted comment. Any failure is a
// refusal with a text saying which check failed.
Status verify_signature(std::string_view data, std::string_view base64_signature_file, const PublicKey& key);

}  // namespace drovane::updater
