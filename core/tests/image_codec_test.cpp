// The codecs' resolution: what a file states is reported in dots per inch, what the encoder is given is written.
#include "core/image_codec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/image_header.hpp"

namespace kartello::core {
namespace {

DecodedImage decode_bytes(ImageFormat format, const std::vector<std::uint8_t>& bytes) {
    DecodeOptions options;
    options.max_bytes = 64ull << 20;
    return decode_image(format, bytes.data(), bytes.size(), read_image_header(format, bytes.data(), bytes.size()),
                        options);
}

TEST(ImageCodec, ResolutionIsWrittenAndReadBackInDotsPerInch) {
    cv::Mat picture(40, 30, CV_8UC3, cv::Scalar(10, 100, 200));
    struct Case {
        ImageFormat format;
        bool carries;  // WebP and PNM have no field for it
    };
    const Case cases[] = {{ImageFormat::Jpeg, true}, {ImageFormat::Png, true},   {ImageFormat::Tiff, true},
                          {ImageFormat::Bmp, true},  {ImageFormat::Webp, false}, {ImageFormat::Pnm, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(format_name(c.format));
        EncodeOptions options;
        options.resolution = {300, 600};
        const DecodedImage stated = decode_bytes(c.format, encode_image(c.format, picture, options));
        EXPECT_EQ(stated.pixels.size(), picture.size());
        if (c.carries) {
            // PNG and BMP store whole dots per metre: within a hundredth of a dot.
            EXPECT_NEAR(stated.resolution.x_dpi, 300, 0.01);
            EXPECT_NEAR(stated.resolution.y_dpi, 600, 0.01);
        } else {
            EXPECT_FALSE(stated.resolution.known());
        }
        const DecodedImage unstated = decode_bytes(c.format, encode_image(c.format, picture));
        EXPECT_FALSE(unstated.resolution.known());
    }
}

TEST(ImageCodec, AJpegWithoutResolutionKeepsTheBytesCardFilesAlwaysHad) {
    const cv::Mat picture(24, 16, CV_8UC3, cv::Scalar(1, 2, 3));
    const std::vector<std::uint8_t> plain = encode_image(ImageFormat::Jpeg, picture);
    // The JFIF header of the defaults: version 1.1, aspect ratio 1:1, no unit.
    const std::vector<std::uint8_t> jfif = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',
                                            'F',  0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01};
    ASSERT_GE(plain.size(), jfif.size());
    EXPECT_EQ(std::vector<std::uint8_t>(plain.begin(), plain.begin() + jfif.size()), jfif);
    EncodeOptions at_300;
    at_300.resolution = {300, 300};
    std::vector<std::uint8_t> dense = encode_image(ImageFormat::Jpeg, picture, at_300);
    // Only the density differs: unit 1 (dots per inch), 300 by 300.
    ASSERT_EQ(dense.size(), plain.size());
    EXPECT_EQ(dense[13], 1);
    EXPECT_EQ((dense[14] << 8) | dense[15], 300);
    EXPECT_EQ((dense[16] << 8) | dense[17], 300);
    for (int i : {13, 14, 15, 16, 17}) dense[i] = plain[i];
    EXPECT_EQ(dense, plain);
}

}  // namespace
}  // namespace kartello::core
