/*
 * Encodes an 8-bit grey or BGR OpenCV image as JPEG bytes in memory using libjpeg. libjpeg reports
 * fatal errors through error_exit, which here formats the message and longjmps back into
 * encode_page_jpeg. That function then destroys the compressor, frees the output buffer and throws
 * a C++ exception. run carries out the whole compression, from creation to finish, writing one row
 * at a time.
 */
#include "tools/page_jpeg.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <jpeglib.h>

namespace kartello::tools {

namespace {

struct Errors {
    // The libjpeg manager must be the first member so that the err pointer libjpeg passes around
    // can be cast back to Errors in fail.
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX]{};
};

[[noreturn]] void fail(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<Errors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

void run(const cv::Mat& page, int quality, jpeg_compress_struct& cinfo, unsigned char*& buffer, unsigned long& length) {
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &length);
    cinfo.image_width = static_cast<JDIMENSION>(page.cols);
    cinfo.image_height = static_cast<JDIMENSION>(page.rows);
    cinfo.input_components = page.channels();
    // JCS_EXT_BGR lets libjpeg read OpenCV's BGR rows directly, without swapping channels first.
    cinfo.in_color_space = page.channels() == 3 ? JCS_EXT_BGR : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    // TRUE forces baseline-compatible quantisation tables.
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(page.ptr(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
}

}  // namespace

std::vector<std::uint8_t> encode_page_jpeg(const cv::Mat& page, int quality) {
    if (page.empty() || page.depth() != CV_8U || (page.channels() != 1 && page.channels() != 3))
        throw std::runtime_error("cannot encode the page as JPEG: not an 8-bit grey or colour picture");
    const cv::Mat pixels = page.isContinuous() ? page : page.clone();
    jpeg_compress_struct cinfo{};
    Errors errors;
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = fail;
    // setjmp returns 0 on the first pass and nonzero when fail jumps back here after a libjpeg
    // error.
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        // jpeg_mem_dest allocates the output buffer with malloc, so it is released with free on
        // both the error path and the success path.
        std::free(buffer);
        throw std::runtime_error(std::string("cannot encode the page as JPEG: ") + errors.message);
    }
    run(pixels, quality, cinfo, buffer, length);
    jpeg_destroy_compress(&cinfo);
    // The bytes are copied out before the libjpeg buffer is freed.
    std::vector<std::uint8_t> bytes(buffer, buffer + length);
    std::free(buffer);
    return bytes;
}

}  // namespace kartello::tools
