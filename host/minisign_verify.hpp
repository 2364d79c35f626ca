#pragma once
// Verification of minisign signatures (Ed25519), both the prehashed ("ED", BLAKE2b-512) and the
// legacy ("Ed") form, including the global signature over the trusted comment.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kartello::host {

struct MinisignPublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

// From the public key file's text (comment line and key line), or from that text Base64-encoded as one
// line (the form the build setting holds). Throws UpdateError.
MinisignPublicKey parse_minisign_public_key(const std::string& text_or_base64);

// Verifies `data` against a signature file's text, or that text Base64-encoded (the manifest's form).
// Throws UpdateError saying what did not match; returns the trusted comment on success.
std::string verify_minisign(std::string_view data, const std::string& signature_text_or_base64,
                            const MinisignPublicKey& key);

// The same for the file at `path`, read piece by piece (a prehashed signature never needs the whole file in
// memory; a legacy one maps the file).
std::string verify_minisign_file(const std::string& path, const std::string& signature_text_or_base64,
                                 const MinisignPublicKey& key);

}  // namespace kartello::host
