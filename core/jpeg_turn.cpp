/*
 * Turns JPEG data clockwise by 90, 180 or 270 degrees in one of two ways. One rearranges the
 * compressed blocks with libjpeg-turbo's transform and gives up where that cannot be exact. The
 * other decodes the stored luma and chroma planes, turns each with OpenCV and compresses them
 * again at the cards' quality. Both return nothing instead of throwing, and the library handles
 * are destroyed on every return.
 */
#include "jpeg_turn.hpp"

#include <array>
#include <memory>

#include <opencv2/core.hpp>
#include <turbojpeg.h>

#include "card_jpeg.hpp"
#include "jpeg_density.hpp"

namespace kartello::core {

std::optional<std::vector<std::uint8_t>> turn_jpeg_exactly(const std::vector<std::uint8_t>& jpeg,
                                                           std::uint64_t degrees) {
    tjtransform transform{};
    // Any other angle, including 0 and 360, gives nothing.
    switch (degrees) {
        case 90: transform.op = TJXOP_ROT90; break;
        case 180: transform.op = TJXOP_ROT180; break;
        case 270: transform.op = TJXOP_ROT270; break;
        default: return std::nullopt;
    }
    // PERFECT refuses a size the turn would have to trim or leave with moved part-blocks.
    transform.options = TJXOPT_PERFECT;

    std::unique_ptr<void, decltype(&tjDestroy)> handle(tjInitTransform(), tjDestroy);
    if (!handle) return std::nullopt;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // The library allocates the output into `buffer`, and TJFLAG_STOPONWARNING makes a decoder
    // warning count as failure.
    const int failed =
        tjTransform(handle.get(), jpeg.data(), jpeg.size(), 1, &buffer, &size, &transform, TJFLAG_STOPONWARNING);
    std::optional<std::vector<std::uint8_t>> turned;
    if (failed == 0 && buffer != nullptr) turned.emplace(buffer, buffer + size);
    // This runs whether or not the transform succeeded, so a buffer the library left after a
    // failure is released too.
    tjFree(buffer);
    return turned;
}

std::optional<std::vector<std::uint8_t>> turn_jpeg_planes(const std::vector<std::uint8_t>& jpeg,
                                                          std::uint64_t degrees) {
    if (degrees != 90 && degrees != 180 && degrees != 270) return std::nullopt;
    // A quarter turn swaps width and height, and also swaps the subsampled axis of 4:2:2 and
    // 4:4:0.
    const bool quarter = degrees != 180;
    using Handle = std::unique_ptr<void, decltype(&tjDestroy)>;
    Handle decoder(tjInitDecompress(), tjDestroy);
    if (!decoder) return std::nullopt;
    int width = 0, height = 0, sampling = 0, colourspace = 0;
    if (tjDecompressHeader3(decoder.get(), jpeg.data(), jpeg.size(), &width, &height, &sampling, &colourspace) != 0)
        return std::nullopt;
    // Only YCbCr or grey planes can be turned as stored; CMYK and other colour spaces give
    // nothing.
    if (colourspace != TJCS_YCbCr && colourspace != TJCS_GRAY) return std::nullopt;
    int turned_sampling = sampling;
    switch (sampling) {
        case TJSAMP_444:
        case TJSAMP_420:
        case TJSAMP_GRAY: break;
        case TJSAMP_422: turned_sampling = quarter ? TJSAMP_440 : TJSAMP_422; break;
        case TJSAMP_440: turned_sampling = quarter ? TJSAMP_422 : TJSAMP_440; break;
        default: return std::nullopt;
    }
    // A subsampled axis whose far edge ends in half a chroma sample would come out with its chroma a pixel
    // off once that edge leads; such turns are left to the caller's colour re-encode.
    const int across = tjMCUWidth[sampling] / 8, down = tjMCUHeight[sampling] / 8;
    // Worked example for 4:2:0: across and down are both 16 / 8 = 2. A picture 1001 pixels high
    // turned by 90 gives 1001 % 2 = 1, so nothing comes back, while a turn by 270 checks only the
    // width.
    const bool height_leads = degrees != 270, width_leads = degrees != 90;
    if ((height_leads && height % down != 0) || (width_leads && width % across != 0)) return std::nullopt;
    const int planes = sampling == TJSAMP_GRAY ? 1 : 3;
    std::array<cv::Mat, 3> stored, turned;
    std::array<unsigned char*, 3> stored_rows{};
    std::array<int, 3> stored_strides{};
    for (int i = 0; i < planes; ++i) {
        // The plane sizes are rounded up by tjPlaneHeight and tjPlaneWidth; a cv::Mat takes rows
        // (height) first.
        stored[i].create(tjPlaneHeight(i, height, sampling), tjPlaneWidth(i, width, sampling), CV_8UC1);
        stored_rows[i] = stored[i].data;
        stored_strides[i] = static_cast<int>(stored[i].step);
    }
    // The data is decoded straight into the planes, with no conversion to colour, into the strides
    // of each Mat.
    if (tjDecompressToYUVPlanes(decoder.get(), jpeg.data(), jpeg.size(), stored_rows.data(), width,
                                stored_strides.data(), height, TJFLAG_STOPONWARNING | TJFLAG_ACCURATEDCT) != 0)
        return std::nullopt;

    // A clockwise turn of 270 degrees is OpenCV's quarter turn counterclockwise.
    const int code = degrees == 90    ? cv::ROTATE_90_CLOCKWISE
                     : degrees == 180 ? cv::ROTATE_180
                                      : cv::ROTATE_90_COUNTERCLOCKWISE;
    std::array<const unsigned char*, 3> turned_rows{};
    std::array<int, 3> turned_strides{};
    for (int i = 0; i < planes; ++i) {
        cv::rotate(stored[i], turned[i], code);
        turned_rows[i] = turned[i].data;
        turned_strides[i] = static_cast<int>(turned[i].step);
    }
    Handle encoder(tjInitCompress(), tjDestroy);
    if (!encoder) return std::nullopt;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // The turned planes' width is the old height on a quarter turn, and the new sampling is
    // `turned_sampling`.
    const int failed = tjCompressFromYUVPlanes(encoder.get(), turned_rows.data(), quarter ? height : width,
                                               turned_strides.data(), quarter ? width : height, turned_sampling,
                                               &buffer, &size, card_jpeg_quality, TJFLAG_ACCURATEDCT);
    std::optional<std::vector<std::uint8_t>> result;
    if (failed == 0 && buffer != nullptr) {
        result.emplace(buffer, buffer + size);
        // The re-encoded data carries none of the source's segments, so its stated density is
        // copied over; an unknown density leaves the data as encoded.
        set_jpeg_density(*result, jpeg_density(jpeg));
    }
    tjFree(buffer);
    return result;
}

}  // namespace kartello::core
