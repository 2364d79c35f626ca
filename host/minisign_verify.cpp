/*
 * Checks minisign signatures with libsodium. Key and signature arrive as file text or as that text
 * in Base64; file_text normalizes them and lines_of splits them into lines. verify_with checks the
 * signature's shape, algorithm tag and key id, and lets a callback verify the data. It then
 * verifies the global signature over the signature and the trusted comment, and returns that
 * comment. The file variant streams a hash for the prehashed form or maps the file for the legacy
 * one, and every failure is an UpdateError.
 */
#include "host/minisign_verify.hpp"

#include <sodium.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "host/update_manifest.hpp"
#include "platform/read_only_file.hpp"

namespace kartello::host {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

void init_sodium() {
    // sodium_init runs on every entry; a repeated call only reports that it already ran, and a
    // negative result means it failed.
    if (sodium_init() < 0) throw UpdateError("the signature library could not start");
}

std::vector<unsigned char> base64_decode(const std::string& text) {
    // The decoded bytes are never more than the text, so the text's length is enough room.
    std::vector<unsigned char> out(text.size());
    size_t length = 0;
    const char* end = nullptr;
    // Whitespace is skipped, and end must reach the text's end, so trailing bytes that are not
    // Base64 also fail.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n\t", &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        throw UpdateError("invalid Base64 text");
    out.resize(length);
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Example: "a\r\nb\n" gives a, b and a final empty line, which the loop below drops.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// Both the key and the signature travel either as their file text or as that text in Base64.
std::string file_text(const std::string& text_or_base64) {
    // Text that starts with the untrusted comment is already file text; anything else must decode
    // from Base64.
    if (text_or_base64.rfind(untrusted_prefix, 0) == 0) return text_or_base64;
    std::vector<unsigned char> decoded;
    try {
        decoded = base64_decode(text_or_base64);
    } catch (const UpdateError&) {
        throw UpdateError("the minisign text is neither a minisign file nor Base64");
    }
    return std::string(decoded.begin(), decoded.end());
}

}  // namespace

MinisignPublicKey parse_minisign_public_key(const std::string& text_or_base64) {
    init_sodium();
    if (text_or_base64.empty()) throw UpdateError("no update public key is configured");
    const auto lines = lines_of(file_text(text_or_base64));
    // A public key file is exactly one untrusted comment line followed by one Base64 key line.
    if (lines.size() != 2 || lines[0].rfind(untrusted_prefix, 0) != 0)
        throw UpdateError("the update public key is not a minisign public key");
    std::vector<unsigned char> raw;
    try {
        raw = base64_decode(lines[1]);
    } catch (const UpdateError&) {
        throw UpdateError("the update public key's key line is not Base64");
    }
    // The key is 42 bytes: the tag bytes Ed, an 8-byte key id at offset 2, and the 32-byte Ed25519
    // key at offset 10.
    if (raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd')
        throw UpdateError("the update public key is not an Ed25519 minisign key");
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw.data() + 2, 8);
    std::memcpy(key.key.data(), raw.data() + 10, 32);
    return key;
}

namespace {

// Checks the signature's form and key, then `signed_ok(prehashed, signature)`, then the trusted comment.
std::string verify_with(const std::string& signature_text_or_base64, const MinisignPublicKey& key,
                        const std::function<bool(bool prehashed, const unsigned char* signature)>& signed_ok) {
    init_sodium();
    const auto lines = lines_of(file_text(signature_text_or_base64));
    // There are four lines: untrusted comment, signature, trusted comment and global signature.
    if (lines.size() != 4 || lines[0].rfind(untrusted_prefix, 0) != 0 || lines[2].rfind(trusted_prefix, 0) != 0)
        throw UpdateError("the update signature is not a minisign signature");
    std::vector<unsigned char> signature, global_signature;
    try {
        signature = base64_decode(lines[1]);
        global_signature = base64_decode(lines[3]);
    } catch (const UpdateError&) {
        throw UpdateError("the update signature is damaged");
    }
    // The signature is 74 bytes: a two-byte algorithm tag, the 8-byte key id, and the 64 signature
    // bytes that sig points at.
    if (signature.size() != 74 || global_signature.size() != crypto_sign_BYTES)
        throw UpdateError("the update signature is damaged");
    // ED marks a signature over the BLAKE2b hash of the data, and Ed marks one over the data
    // itself.
    const bool prehashed = signature[0] == 'E' && signature[1] == 'D';
    const bool legacy = signature[0] == 'E' && signature[1] == 'd';
    if (!prehashed && !legacy) throw UpdateError("the update signature uses an unknown algorithm");
    // The key id is compared first, so a signature made with another key fails with its own
    // message.
    if (std::memcmp(signature.data() + 2, key.key_id.data(), 8) != 0)
        throw UpdateError("the update was signed with a different key");
    const unsigned char* sig = signature.data() + 10;
    if (!signed_ok(prehashed, sig)) throw UpdateError("the update's signature does not match its contents");

    // The trusted comment is bound to the signature by a second signature over both.
    const std::string trusted = lines[2].substr(trusted_prefix.size());
    // The global message is the 64 signature bytes followed by the comment text without its
    // prefix.
    std::vector<unsigned char> global_message(sig, sig + crypto_sign_BYTES);
    global_message.insert(global_message.end(), trusted.begin(), trusted.end());
    if (crypto_sign_verify_detached(global_signature.data(), global_message.data(), global_message.size(),
                                    key.key.data()) != 0)
        throw UpdateError("the update signature's trusted comment does not match");
    return trusted;
}

bool verify_message(const unsigned char* sig, const unsigned char* data, std::size_t size, bool prehashed,
                    const MinisignPublicKey& key) {
    if (!prehashed) return crypto_sign_verify_detached(sig, data, size, key.key.data()) == 0;
    // This is an unkeyed 64-byte BLAKE2b digest of the whole data, the same digest that the
    // streamed hash in verify_minisign_file produces.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, data, size, nullptr, 0);
    return crypto_sign_verify_detached(sig, digest, sizeof digest, key.key.data()) == 0;
}

std::unique_ptr<platform::ReadOnlyFile> open_signed_file(const std::string& path) {
    try {
        return std::make_unique<platform::ReadOnlyFile>(path);
    } catch (const platform::FileError& error) {
        throw UpdateError("cannot read " + path + ": " + error.what());
    }
}

}  // namespace

std::string verify_minisign(std::string_view data, const std::string& signature_text_or_base64,
                            const MinisignPublicKey& key) {
    return verify_with(signature_text_or_base64, key, [&](bool prehashed, const unsigned char* sig) {
        return verify_message(sig, reinterpret_cast<const unsigned char*>(data.data()), data.size(), prehashed, key);
    });
}

std::string verify_minisign_file(const std::string& path, const std::string& signature_text_or_base64,
                                 const MinisignPublicKey& key) {
    const auto file = open_signed_file(path);
    // Only regular files are checked; anything else is rejected before any signature work.
    if (!file->is_regular()) throw UpdateError(path + " is not a regular file");
    return verify_with(signature_text_or_base64, key, [&](bool prehashed, const unsigned char* sig) {
        try {
            if (prehashed) {
                crypto_generichash_state state;
                crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
                std::vector<unsigned char> buffer(1 << 16);
                // The file is read in 64 KiB pieces until read returns 0, so the prehashed form
                // never holds the whole file in memory.
                while (const std::size_t n = file->read(buffer.data(), buffer.size()))
                    crypto_generichash_update(&state, buffer.data(), n);
                unsigned char digest[crypto_generichash_BYTES_MAX];
                crypto_generichash_final(&state, digest, sizeof digest);
                return crypto_sign_verify_detached(sig, digest, sizeof digest, key.key.data()) == 0;
            }
            // The legacy form signs the bytes themselves: the file is mapped, not copied.
            const std::string_view bytes = file->map();
            return verify_message(sig, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), false, key);
        } catch (const platform::FileError& error) {
            throw UpdateError("cannot read " + path + ": " + error.what());
        }
    });
}

}  // namespace kartello::host
