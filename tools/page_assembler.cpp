/*
 * Collects the raw bytes of each scanner frame and converts them into an 8-bit OpenCV image when
 * the frame ends. The call order is begin_frame, then any number of add_data, then end_frame,
 * repeated for each frame until a frame with last_frame set marks the page complete; only then
 * does image() succeed. Grey and RGB frames are stored whole. Separate red, green and blue frames
 * are stored per channel and merged when the image is requested. Samples of 1, 8 and 16 bits all
 * become 8 bits per sample.
 */
#include "tools/page_assembler.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

namespace kartello::tools {
namespace {

int channels_of(FrameFormat format) { return format == FrameFormat::Rgb ? 3 : 1; }

}  // namespace

void PageAssembler::begin_frame(const FrameParams& params) {
    if (params.depth != 1 && params.depth != 8 && params.depth != 16)
        throw std::runtime_error("unsupported sample depth " + std::to_string(params.depth));
    if (params.pixels_per_line <= 0) throw std::runtime_error("the scanner reported an empty line width");
    // Example: 100 RGB pixels at 16 bits need 4800 bits, so bytes_per_line must be at least 600;
    // long long keeps the product from overflowing int.
    const long long needed_bits = 1LL * params.pixels_per_line * channels_of(params.format) * params.depth;
    if (params.bytes_per_line <= 0 || 8LL * params.bytes_per_line < needed_bits)
        throw std::runtime_error("the scanner reported lines too short for their pixels");
    params_ = params;
    data_.clear();
    // Memory is reserved only when the page length is known; with -1 the buffer grows as data
    // arrives.
    if (params.lines > 0) data_.reserve(static_cast<size_t>(params.lines) * static_cast<size_t>(params.bytes_per_line));
    in_frame_ = true;
    // A new frame clears completeness, so image() throws until the page's last frame has ended.
    complete_ = false;
}

void PageAssembler::add_data(const std::uint8_t* data, std::size_t size) {
    if (!in_frame_) throw std::logic_error("page data outside a frame");
    // Chunks may split lines anywhere; lines are cut by bytes_per_line only at conversion.
    data_.insert(data_.end(), data, data + size);
}

void PageAssembler::end_frame() {
    if (!in_frame_) throw std::logic_error("no frame to end");
    // in_frame_ drops before conversion, so a frame whose conversion throws cannot take more data.
    in_frame_ = false;
    cv::Mat frame = convert_frame();
    data_.clear();
    // shrink_to_fit releases the raw buffer between frames instead of only emptying it.
    data_.shrink_to_fit();
    switch (params_.format) {
        case FrameFormat::Gray: gray_ = frame; break;
        case FrameFormat::Rgb: rgb_ = frame; break;
        case FrameFormat::Red: channels_[0] = frame; break;
        case FrameFormat::Green: channels_[1] = frame; break;
        case FrameFormat::Blue: channels_[2] = frame; break;
    }
    complete_ = params_.last_frame;
}

cv::Mat PageAssembler::convert_frame() const {
    const size_t stride = static_cast<size_t>(params_.bytes_per_line);
    // Example: 2500 bytes at a stride of 1000 give 2 rows, and the last 500 bytes are ignored.
    size_t rows = data_.size() / stride;  // a trailing partial line is dropped
    // Data beyond the declared line count is ignored.
    if (params_.lines > 0) rows = std::min(rows, static_cast<size_t>(params_.lines));
    if (rows == 0) throw std::runtime_error("the scanner sent no image lines");

    const int channels = channels_of(params_.format);
    // The stride may include padding after these samples, and that padding is skipped.
    const int samples = params_.pixels_per_line * channels;
    cv::Mat out(static_cast<int>(rows), params_.pixels_per_line, CV_8UC(channels));
    for (size_t r = 0; r < rows; ++r) {
        const std::uint8_t* in = data_.data() + r * stride;
        std::uint8_t* dst = out.ptr<std::uint8_t>(static_cast<int>(r));
        switch (params_.depth) {
            case 8: std::memcpy(dst, in, static_cast<size_t>(samples)); break;
            case 16:
                for (int i = 0; i < samples; ++i) {
                    std::uint16_t v;
                    // memcpy reads the sample without an unaligned access, in machine byte order;
                    // only the high byte is kept, so 0xABCD becomes 0xAB.
                    std::memcpy(&v, in + 2 * i, sizeof v);
                    dst[i] = static_cast<std::uint8_t>(v >> 8);
                }
                break;
            case 1: {
                // A set bit is black in grey line art but full intensity in a colour channel.
                const std::uint8_t on = params_.format == FrameFormat::Gray ? 0 : 255;
                for (int i = 0; i < samples; ++i) {
                    // Bits are packed with the first pixel in the most significant bit: sample 10
                    // is in byte 1 at shift 5.
                    const bool set = (in[i / 8] >> (7 - i % 8)) & 1;
                    dst[i] = set ? on : static_cast<std::uint8_t>(255 - on);
                }
                break;
            }
        }
    }
    // The scanner sends RGB, but OpenCV images are BGR.
    if (channels == 3) cv::cvtColor(out, out, cv::COLOR_RGB2BGR);
    return out;
}

cv::Mat PageAssembler::image() const {
    if (!complete_) throw std::logic_error("the page is not complete");
    switch (params_.format) {
        // A copied cv::Mat shares pixel data with the stored one.
        case FrameFormat::Gray: return gray_;
        case FrameFormat::Rgb: return rgb_;
        default: break;
    }
    for (const auto& c : channels_)
        if (c.empty()) throw std::runtime_error("the scanner did not send all three colour frames");
    // Separate channel frames may differ in size, so all three are cropped to the smallest rows
    // and columns.
    const int rows = std::min({channels_[0].rows, channels_[1].rows, channels_[2].rows});
    const int cols = std::min({channels_[0].cols, channels_[1].cols, channels_[2].cols});
    // The channels are ordered blue, green, red so the merged image is BGR.
    std::vector<cv::Mat> bgr{channels_[2](cv::Rect(0, 0, cols, rows)), channels_[1](cv::Rect(0, 0, cols, rows)),
                             channels_[0](cv::Rect(0, 0, cols, rows))};
    cv::Mat out;
    cv::merge(bgr, out);
    return out;
}

}  // namespace kartello::tools
