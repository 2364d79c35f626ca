/*
 * Tests PageAssembler, fed a page as begin_frame, add_data in chunks and end_frame, then read with
 * image() once complete(). A fixed 2×3 sample is encoded in each layout a driver may send (packed
 * RGB, padded lines, 16-bit, gray, separate red, green and blue frames in any order, 1-bit), and
 * each must decode to the same 8-bit BGR or gray Mat for chunk sizes 1, 7 and 4096. Other cases
 * check that partial lines are dropped, that an announced line count caps the data, and that
 * impossible frames throw std::runtime_error.
 */
#include "tools/page_assembler.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace kartello::tools {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Frame {
    FrameParams params;
    Bytes data;
};

// Two lines of three pixels: red, green, blue / white, black, a mid grey-blue.
const std::uint8_t kRgb[2][3][3] = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}},
                                    {{255, 255, 255}, {0, 0, 0}, {64, 128, 192}}};
const std::uint8_t kGray[2][3] = {{0, 128, 255}, {30, 60, 90}};

// Lines padded to `stride` bytes, as some drivers send them.
Bytes rgb8(int stride) {
    Bytes out;
    for (const auto& line : kRgb) {
        for (const auto& px : line) out.insert(out.end(), px, px + 3);
        // The filler 0xEE is not zero, so padding read as pixels would change the image; stride 9
        // adds none.
        out.resize(out.size() + static_cast<size_t>(stride - 9), 0xEE);
    }
    return out;
}

// Channel c (0 red, 1 green, 2 blue) of the same pixels, unpadded, as sent in one frame of a
// three-frame page.
Bytes channel8(int c) {
    Bytes out;
    for (const auto& line : kRgb)
        for (const auto& px : line) out.push_back(px[c]);
    return out;
}

Bytes wide16(const Bytes& narrow) {
    Bytes out(narrow.size() * 2);
    for (size_t i = 0; i < narrow.size(); ++i) {
        // Multiplying by 257 maps 0..255 onto 0..65535 exactly (128 becomes 32896, or 0x8080), so
        // the top byte of each sample equals the 8-bit value.
        const std::uint16_t v = static_cast<std::uint16_t>(narrow[i] * 257);
        std::memcpy(out.data() + 2 * i, &v, 2);  // the machine's byte order
    }
    return out;
}

Bytes gray8() {
    Bytes out;
    for (const auto& line : kGray) out.insert(out.end(), line, line + 3);
    return out;
}

cv::Mat expected_colour() {
    cv::Mat m(2, 3, CV_8UC3);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) m.at<cv::Vec3b>(r, c) = {kRgb[r][c][2], kRgb[r][c][1], kRgb[r][c][0]};
    return m;
}

cv::Mat expected_gray() {
    cv::Mat m(2, 3, CV_8UC1);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) m.at<std::uint8_t>(r, c) = kGray[r][c];
    return m;
}

// The last chunk may be shorter: an 18-byte frame in chunks of 7 arrives as 7, 7 and 4 bytes.
cv::Mat assemble(const std::vector<Frame>& frames, size_t chunk) {
    PageAssembler page;
    for (const auto& f : frames) {
        page.begin_frame(f.params);
        for (size_t at = 0; at < f.data.size(); at += chunk)
            page.add_data(f.data.data() + at, std::min(chunk, f.data.size() - at));
        page.end_frame();
    }
    EXPECT_TRUE(page.complete());
    return page.image();
}

bool same(const cv::Mat& a, const cv::Mat& b) {
    // Size and type are compared first because cv::norm needs matching matrices; NORM_INF of 0
    // means no element differs.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(PageAssembler, TurnsEveryFrameLayoutIntoTheSameImage) {
    using F = FrameFormat;
    // Frame parameters read as format, bits per sample, pixels per line, bytes per line, lines (-1
    // when unknown) and whether this is the page's last frame.
    struct Case {
        const char* what;
        std::vector<Frame> frames;
        cv::Mat expected;
    } cases[] = {
        {"rgb 8", {{{F::Rgb, 8, 3, 9, 2, true}, rgb8(9)}}, expected_colour()},
        {"rgb 8, padded lines", {{{F::Rgb, 8, 3, 12, 2, true}, rgb8(12)}}, expected_colour()},
        {"rgb 8, length unknown", {{{F::Rgb, 8, 3, 9, -1, true}, rgb8(9)}}, expected_colour()},
        {"rgb 16", {{{F::Rgb, 16, 3, 18, 2, true}, wide16(rgb8(9))}}, expected_colour()},
        {"gray 8", {{{F::Gray, 8, 3, 3, 2, true}, gray8()}}, expected_gray()},
        {"gray 16, length unknown", {{{F::Gray, 16, 3, 6, -1, true}, wide16(gray8())}}, expected_gray()},
        {"three frames",
         {{{F::Red, 8, 3, 3, 2, false}, channel8(0)},
          {{F::Green, 8, 3, 3, 2, false}, channel8(1)},
          {{F::Blue, 8, 3, 3, 2, true}, channel8(2)}},
         expected_colour()},
        {"three frames in another order, 16 bit",
         {{{F::Blue, 16, 3, 6, 2, false}, wide16(channel8(2))},
          {{F::Red, 16, 3, 6, 2, false}, wide16(channel8(0))},
          {{F::Green, 16, 3, 6, 2, true}, wide16(channel8(1))}},
         expected_colour()},
    };
    for (const auto& c : cases) {
        // Chunks of 1 and 7 bytes split lines and 16-bit samples across add_data calls, and 4096
        // delivers each frame at once.
        for (size_t chunk : {1, 7, 4096})
            EXPECT_TRUE(same(assemble(c.frames, chunk), c.expected)) << c.what << " chunk " << chunk;
    }
}

TEST(PageAssembler, ReadsOneBitSamplesMostSignificantFirst) {
    // 10 pixels: 1011 0000 | 01xx xxxx, padding bits ignored.
    const Bytes gray = {0xB0, 0x7F};
    // Ten 1-bit pixels fit in the declared two bytes per line; the last six bits of 0x7F are
    // padding.
    cv::Mat g = assemble({{{FrameFormat::Gray, 1, 10, 2, 1, true}, gray}}, 1);
    const std::uint8_t want_gray[10] = {0, 255, 0, 0, 255, 255, 255, 255, 255, 0};  // 1 = black
    for (int i = 0; i < 10; ++i) EXPECT_EQ(g.at<std::uint8_t>(0, i), want_gray[i]) << i;

    // Colour: 3 bits per pixel, set = full channel: red (100), cyan (011), white (111).
    const Bytes colour = {0b10001111, 0b10000000};
    cv::Mat c = assemble({{{FrameFormat::Rgb, 1, 3, 2, 1, true}, colour}}, 1);
    EXPECT_EQ(c.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 255));
    EXPECT_EQ(c.at<cv::Vec3b>(0, 1), cv::Vec3b(255, 255, 0));
    EXPECT_EQ(c.at<cv::Vec3b>(0, 2), cv::Vec3b(255, 255, 255));
}

TEST(PageAssembler, KeepsOnlyWholeLines) {
    Bytes data = rgb8(9);
    // Four extra bytes fall short of a 9-byte line, so the image still has two lines.
    data.resize(data.size() + 4, 1);  // a scanner that stopped mid-line
    cv::Mat m = assemble({{{FrameFormat::Rgb, 8, 3, 9, -1, true}, data}}, 5);
    EXPECT_TRUE(same(m, expected_colour()));
    // More data than announced lines: the announcement holds.
    m = assemble({{{FrameFormat::Rgb, 8, 3, 9, 1, true}, rgb8(9)}}, 64);
    EXPECT_TRUE(same(m, expected_colour().rowRange(0, 1)));
}

// Each case breaks one rule: 4-bit samples, 8 bytes per line for 9 bytes of RGB pixels, zero
// width, no bytes at all with an unknown length, and a red and blue page without green.
TEST(PageAssembler, RejectsWhatCannotBeAPage) {
    struct Case {
        const char* what;
        std::vector<Frame> frames;
    } cases[] = {
        {"depth 4", {{{FrameFormat::Gray, 4, 3, 2, 2, true}, Bytes(4)}}},
        {"lines shorter than their pixels", {{{FrameFormat::Rgb, 8, 3, 8, 2, true}, Bytes(16)}}},
        {"no width", {{{FrameFormat::Gray, 8, 0, 3, 2, true}, Bytes(6)}}},
        {"no data", {{{FrameFormat::Gray, 8, 3, 3, -1, true}, Bytes{}}}},
        {"a colour frame missing",
         {{{FrameFormat::Red, 8, 3, 3, 2, false}, channel8(0)}, {{FrameFormat::Blue, 8, 3, 3, 2, true}, channel8(2)}}},
    };
    for (const auto& c : cases) EXPECT_THROW(assemble(c.frames, 64), std::runtime_error) << c.what;
}

}  // namespace
}  // namespace kartello::tools
