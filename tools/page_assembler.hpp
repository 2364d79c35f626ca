#pragma once
// Turns the frames a scanner sends for one page into an 8-bit image: one RGB frame, one grey frame, or
// three separate red, green and blue frames; samples of 1 bit (first pixel in the most significant bit;
// 1 = black in grey, full intensity in a colour channel), 8 bits, or 16 bits in the machine's byte order; the line
// count may be unknown (-1) until the frame ends.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace kartello::tools {

enum class FrameFormat { Gray, Rgb, Red, Green, Blue };

struct FrameParams {
    FrameFormat format = FrameFormat::Rgb;
    int depth = 8;
    int pixels_per_line = 0;
    int bytes_per_line = 0;
    int lines = -1;  // -1 when the scanner does not know the page length in advance
    bool last_frame = true;
};

class PageAssembler {
public:
    // Throws std::runtime_error for parameters that cannot describe a page (unknown depth, lines too short).
    void begin_frame(const FrameParams& params);
    void add_data(const std::uint8_t* data, std::size_t size);
    // Throws std::runtime_error when the frame holds no complete line.
    void end_frame();
    bool complete() const { return complete_; }
    // Colour pages in OpenCV's BGR order, grey pages with one channel. Throws when a colour page lacks a
    // channel frame.
    cv::Mat image() const;

private:
    cv::Mat convert_frame() const;

    FrameParams params_;
    std::vector<std::uint8_t> data_;
    bool in_frame_ = false;
    bool complete_ = false;
    cv::Mat gray_, rgb_;
    cv::Mat channels_[3];  // red, green, blue
};

}  // namespace kartello::tools
