/*
 * Turns a file path into decoded pixels in two stages. read_encoded_image reads the whole file,
 * identifies its format from its content and checks the header's pixel count against a
 * DecodeLimit. decode then runs decode_image within whatever part of the limit the file's bytes
 * leave. decode_strict, decode_page_bgr and decode_preview_bgr differ in pixel layout, scale and
 * whether damage is kept; each applies the JPEG Exif orientation afterwards, while other formats
 * count as orientation 1. Decode errors are rethrown with the file's path in front.
 */
#include "image_decoder.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "core/image_orientation.hpp"
#include "platform/regular_file.hpp"

namespace kartello::core {

namespace {

[[noreturn]] void undecodable(const std::string& path, const std::string& why) {
    throw ImageDecodeError("cannot decode " + path + ": " + why);
}

// Only JPEG orientation is read; 1 leaves the pixels as stored.
int orientation_of(const EncodedImage& image) {
    return image.format == ImageFormat::Jpeg ? jpeg_orientation(image.bytes.data(), image.bytes.size()) : 1;
}

// The decode, within what is left of the limit once the file's bytes are in memory.
DecodedImage decode(const EncodedImage& image, PixelLayout layout, int eighths, bool keep_damaged,
                    MemoryBudget::Hold* hold = nullptr) {
    DecodeOptions options;
    options.hold = hold;
    options.layout = layout;
    options.eighths = eighths;
    options.keep_damaged = keep_damaged;
    // For example, with 896 MiB allowed and a 100 MiB file in memory, the decode may use 796 MiB;
    // a file at or over the limit leaves 0.
    options.max_bytes = image.max_bytes > image.bytes.size() ? image.max_bytes - image.bytes.size() : 0;
    try {
        return decode_image(image.format, image.bytes.data(), image.bytes.size(), image.size, options);
    } catch (const ImageDecodeError& e) {
        // undecodable never returns, so no value is missing after the catch.
        undecodable(image.path, e.what());
    }
}

}  // namespace

EncodedImage read_encoded_image(const std::string& path, DecodeLimit limit, MemoryBudget::Hold* hold) {
    EncodedImage image;
    image.path = path;
    // The header checks below use limit.max_bytes, while the decode keeps to cost_bytes when it is
    // set: for page_decode_limit, the pixels must fit 512 MiB but the whole decode may use 896
    // MiB.
    image.max_bytes = limit.cost_bytes != 0 ? limit.cost_bytes : limit.max_bytes;
    try {
        platform::RegularFile file(path);
        const std::uint64_t size = file.size();
        if (size > limit.max_bytes)
            undecodable(path,
                        "the file is larger than the decoding limit of " + std::to_string(limit.max_bytes) + " bytes");
        // The budget is charged before the buffer is allocated.
        if (hold) hold->take(size);
        image.bytes.resize(size);
        // The size ends up as the count read_at returns, which can be fewer bytes than size()
        // reported.
        image.bytes.resize(file.read_at(0, image.bytes.data(), image.bytes.size()));
    } catch (const platform::FileError& e) {
        throw CommandError("cannot read " + path + ": " + e.what());
    } catch (const std::length_error& e) {
        undecodable(path, std::string("the file ") + e.what());
    }

    image.format = format_from_content(image.bytes.data(), image.bytes.size());
    if (image.format == ImageFormat::Unknown)
        undecodable(path, image.bytes.empty() ? "the file is empty"
                                              : "the data is not in an image format this application reads");
    try {
        image.size = read_image_header(image.format, image.bytes.data(), image.bytes.size());
    } catch (const ImageHeaderError& e) {
        undecodable(path, e.what());
    }
    // The product is formed in 64 bits. A 10200 by 13200 page needs 403,920,000 bytes at 3 bytes
    // per pixel, under the 536,870,912-byte limit, but 538,560,000 at 4, so the edit limit refuses
    // it.
    const std::uint64_t needed = std::uint64_t{image.size.width} * image.size.height * limit.bytes_per_pixel;
    if (needed > limit.max_bytes)
        undecodable(path, "the image is " + std::to_string(image.size.width) + " by " +
                              std::to_string(image.size.height) + " pixels and needs " + std::to_string(needed) +
                              " bytes, more than the decoding limit of " + std::to_string(limit.max_bytes) + " bytes");
    return image;
}

cv::Mat decode_strict(const EncodedImage& image) {
    return apply_orientation(decode(image, PixelLayout::Any8, 8, false).pixels, orientation_of(image));
}

DecodedPage decode_page_bgr(const std::string& path, DecodeLimit limit) {
    return decode_page_bgr(read_encoded_image(path, limit));
}

DecodedPage decode_page_bgr(const EncodedImage& image) {
    // keep_damaged is set, so a page damaged part-way returns its intact part instead of throwing.
    DecodedImage decoded = decode(image, PixelLayout::Bgr8, 8, true);
    const int orientation = orientation_of(image);
    DecodedPage page;
    // Row counts are taken before orientation; the intact rectangle is moved by orient_rect using
    // the stored size.
    page.stored_rows = decoded.pixels.rows;
    page.complete_rows = decoded.intact.height;
    page.damaged = decoded.damaged;
    page.damage = decoded.damage;
    page.resolution = decoded.resolution;
    page.intact = orient_rect(decoded.intact, decoded.pixels.size(), orientation);
    page.bgr = apply_orientation(decoded.pixels, orientation);
    return page;
}

std::string intact_part_text(const DecodedPage& page) {
    const cv::Rect& part = page.intact;
    const cv::Size size = page.bgr.size();
    const std::string of_rows = std::to_string(part.height) + " of " + std::to_string(size.height) + " rows";
    const std::string of_cols = std::to_string(part.width) + " of " + std::to_string(size.width) + " columns";
    // A full-width intact part means rows were lost: the first rows survive unless orientation
    // moved them to the bottom. Otherwise orientation turned them into columns.
    if (part.width == size.width)
        return part.y == 0 ? "only its first " + of_rows + " were decoded"
                           : "only its last " + of_rows + " were decoded";
    return part.x == 0 ? "only its first " + of_cols + " were decoded" : "only its last " + of_cols + " were decoded";
}

cv::Mat decode_preview_bgr(const std::string& path, DecodeLimit limit, const std::function<int(ImageSize)>& eighths,
                           MemoryBudget* budget) {
    std::optional<MemoryBudget::Hold> hold;
    // The hold lives until the function returns, so it covers both the file's bytes and the
    // decode.
    if (budget) hold.emplace(*budget);
    MemoryBudget::Hold* held = hold ? &*hold : nullptr;
    const EncodedImage image = read_encoded_image(path, limit, held);
    const int orientation = orientation_of(image);
    int scale = 8;
    if (image.format == ImageFormat::Jpeg) {
        // The scale is chosen for the picture as shown: orientations 5 to 8 swap its sides.
        const ImageSize shown = orientation >= 5 ? ImageSize{image.size.height, image.size.width} : image.size;
        // Whatever the callback returns, the scale stays between 1 and 8 eighths.
        scale = std::clamp(eighths(shown), 1, 8);
    }
    return apply_orientation(decode(image, PixelLayout::Bgr8, scale, false, held).pixels, orientation);
}

}  // namespace kartello::core
