// Feeds arbitrary bytes to the header probe of every format.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "core/image_header.hpp"

using kartello::core::ImageFormat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static constexpr ImageFormat formats[] = {ImageFormat::Jpeg, ImageFormat::Png,  ImageFormat::Bmp,
                                              ImageFormat::Tiff, ImageFormat::Webp, ImageFormat::Pnm};
    const ImageFormat format = formats[data[0] % 6];
    try {
        const auto image = kartello::core::read_image_header(format, data + 1, size - 1);
        // A size is only ever reported when it is a real one.
        constexpr auto max = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
        if (image.width == 0 || image.height == 0 || image.width > max || image.height > max) std::abort();
    } catch (const kartello::core::ImageHeaderError&) {
    }
    return 0;
}
