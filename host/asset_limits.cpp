/*
 * Reads a card or page file whole only after its size passes max_asset_file_bytes, then judges it
 * by content: the format comes from the bytes, the header gives width and height, and their pixel
 * bytes must fit the page decode limit. Any such refusal empties the bytes and records the reason,
 * which asset_placeholder turns into an SVG card with that reason as its title. Only a failure to
 * open or read the file is thrown.
 */
#include "host/asset_limits.hpp"

#include <stdexcept>
#include <vector>

#include "core/image_decoder.hpp"
#include "core/image_header.hpp"
#include "platform/regular_file.hpp"

namespace kartello::host {

AssetFile read_asset(const std::string& path) {
    AssetFile answer;
    try {
        platform::RegularFile file(path);
        const std::uint64_t size = file.size();
        if (size > max_asset_file_bytes) {
            answer.refusal = "the file is " + std::to_string(size) + " bytes, more than the " +
                             std::to_string(max_asset_file_bytes) + " a picture may have";
            return answer;
        }
        answer.bytes.resize(size);
        // read_at reports how many bytes it read; the second resize keeps just those, so a file
        // that shrank after size() carries no trailing zero bytes.
        answer.bytes.resize(file.read_at(0, answer.bytes.data(), answer.bytes.size()));
    } catch (const platform::FileError& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(answer.bytes.data());
    const core::ImageFormat format = core::format_from_content(data, answer.bytes.size());
    try {
        if (format == core::ImageFormat::Unknown) throw core::ImageHeaderError("the file holds no picture");
        const core::ImageSize image = core::read_image_header(format, data, answer.bytes.size());
        const core::DecodeLimit limit = core::page_decode_limit;
        // The product is taken in 64 bits: 70000 by 70000 at 4 bytes per pixel is 19.6 billion,
        // which 32 bits could not hold.
        const std::uint64_t pixels = std::uint64_t{image.width} * image.height * limit.bytes_per_pixel;
        if (pixels > limit.max_bytes)
            throw core::ImageHeaderError("the picture is " + std::to_string(image.width) + " by " +
                                         std::to_string(image.height) + " pixels, more than the decoding limit of " +
                                         std::to_string(limit.max_bytes) + " bytes");
    } catch (const core::ImageHeaderError& e) {
        // The buffer is released, not just emptied, so a refused answer never holds the file's
        // memory.
        answer.bytes.clear();
        answer.bytes.shrink_to_fit();
        answer.refusal = e.what();
    }
    return answer;
}

std::string asset_placeholder(const std::string& refusal) {
    std::string text;
    // These four characters are escaped because the reason is placed inside the SVG's title
    // element.
    for (const char c : refusal) {
        switch (c) {
            case '<': text += "&lt;"; break;
            case '>': text += "&gt;"; break;
            case '&': text += "&amp;"; break;
            case '"': text += "&quot;"; break;
            default: text += c;
        }
    }
    // A card-shaped grey frame with a cross; the reason is its title, for tooltips and the accessibility tree.
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"250\" height=\"350\" viewBox=\"0 0 250 350\">"
           "<title>" +
           text +
           "</title>"
           "<rect x=\"4\" y=\"4\" width=\"242\" height=\"342\" rx=\"12\" fill=\"#f1f1f1\" stroke=\"#9a9a9a\" "
           "stroke-width=\"4\"/><path d=\"M95 145l60 60M155 145l-60 60\" stroke=\"#9a9a9a\" stroke-width=\"10\" "
           "stroke-linecap=\"round\"/></svg>";
}

}  // namespace kartello::host
