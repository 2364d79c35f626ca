#include "host/name_text.hpp"

#include <glib.h>

namespace kartello::host {
namespace {

constexpr gunichar byte_base = 0x10FF00;  // byte b (0x80..0xFF) is U+10FF00 + b

}  // namespace

std::string name_to_text(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    const char* at = bytes.data();
    const char* end = at + bytes.size();
    while (at < end) {
        const char* valid_end = nullptr;
        if (g_utf8_validate(at, end - at, &valid_end)) {
            text.append(at, end);
            break;
        }
        text.append(at, valid_end);
        // One byte that starts no character (or a NUL): written as its code point, then on.
        char encoded[8];
        const int n = g_unichar_to_utf8(byte_base + static_cast<unsigned char>(*valid_end), encoded);
        text.append(encoded, n);
        at = valid_end + 1;
    }
    return text;
}

std::string text_to_name(std::string_view text) {
    // Only the 4-byte form of U+10FF80..U+10FFFF (F4 8F BE|BF xx) is rewritten; everything else passes as it is.
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
        if (i + 3 < text.size() && c(0) == 0xF4 && c(1) == 0x8F && (c(2) == 0xBE || c(2) == 0xBF) &&
            (c(3) & 0xC0) == 0x80) {
            const gunichar code = 0x10F000 | ((c(2) & 0x3F) << 6) | (c(3) & 0x3F);
            bytes.push_back(static_cast<char>(code - byte_base));
            i += 4;
            continue;
        }
        bytes.push_back(text[i++]);
    }
    return bytes;
}

}  // namespace kartello::host
