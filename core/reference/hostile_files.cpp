/*
 * Builds in memory the unusual or damaged image files the decoders are tested against: JPEGs in an
 * uncommon colour space or with a scan repeated, TIFFs with deep samples or strips cut short, and
 * a run-length BMP that stops early. JPEGs are made with libjpeg into a malloc'd buffer. TIFFs are
 * made by libtiff writing through callbacks into a growable in-memory Sink. The BMP is put
 * together byte by byte. Each function returns the complete bytes of its file.
 */
#include "core/reference/hostile_files.hpp"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>

#include <jpeglib.h>
#include <tiffio.h>

#include <opencv2/imgproc.hpp>

#include "core/image_codec.hpp"

namespace kartello::hostile {

namespace {

// libjpeg requires error_exit never to return, so the error is thrown with libjpeg's formatted
// message.
void fail_jpeg(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    throw std::runtime_error(message);  // the test helpers are C++ throughout; libjpeg's frames hold nothing
}

std::vector<std::uint8_t> write_jpeg(int width, int height, int components, J_COLOR_SPACE space, bool progressive,
                                     const std::function<void(int, std::uint8_t*)>& row_of) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    // This is set after jpeg_std_error, which would otherwise install its own exit handler.
    errors.error_exit = fail_jpeg;
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    // jpeg_mem_dest allocates and grows `buffer` itself; it is copied and released with free
    // below.
    jpeg_mem_dest(&cinfo, &buffer, &length);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    // jpeg_set_defaults picks the file's colour space from in_color_space, so the input fields
    // must already be set.
    jpeg_set_defaults(&cinfo);
    // Quality 75, with tables forced into the baseline range.
    jpeg_set_quality(&cinfo, 75, TRUE);
    // Progression replaces the default single scan and must come after jpeg_set_defaults.
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // One row buffer is reused; `row_of` fills it for the scanline number it is given.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * components);
    while (cinfo.next_scanline < cinfo.image_height) {
        row_of(static_cast<int>(cinfo.next_scanline), row.data());
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> bytes(buffer, buffer + length);
    std::free(buffer);
    return bytes;
}

}  // namespace

std::vector<std::uint8_t> cmyk_jpeg(int width, int height, bool progressive) {
    // The first two channels step down once every 40 pixels across and down. For example, x = 85
    // gives 255 - 2 = 253. The last two channels stay constant.
    return write_jpeg(width, height, 4, JCS_CMYK, progressive, [width](int y, std::uint8_t* row) {
        for (int x = 0; x < width; ++x) {
            row[x * 4] = static_cast<std::uint8_t>(255 - (x / 40) % 256);
            row[x * 4 + 1] = static_cast<std::uint8_t>(255 - (y / 40) % 256);
            row[x * 4 + 2] = 200;
            row[x * 4 + 3] = 250;
        }
    });
}

std::vector<std::uint8_t> many_scans_jpeg(int width, int height, int scans) {
    const std::vector<std::uint8_t> bytes =
        write_jpeg(width, height, 1, JCS_GRAYSCALE, true, [width](int y, std::uint8_t* row) {
            // A checkerboard of 64-pixel squares at two greys.
            for (int x = 0; x < width; ++x) row[x] = static_cast<std::uint8_t>(((x / 64) + (y / 64)) % 2 ? 230 : 40);
        });
    std::vector<std::size_t> sos;
    // Collects every start-of-scan marker after the start-of-image. In entropy data a 0xFF byte is
    // followed by 0x00, so FF DA cannot come from scan data.
    for (std::size_t i = 2; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) sos.push_back(i);
    if (sos.size() < 3) throw std::runtime_error("not a progressive JPEG");
    // The scan ends at the next marker that is neither a stuffed byte nor a restart marker.
    std::size_t end = sos[1] + 2 + ((bytes[sos[1] + 2] << 8) | bytes[sos[1] + 3]);
    while (!(bytes[end] == 0xFF && bytes[end + 1] != 0 && (bytes[end + 1] < 0xD0 || bytes[end + 1] > 0xD7))) ++end;
    // The copy keeps everything up to the end of the second scan.
    std::vector<std::uint8_t> out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end));
    // The second scan, header and data, is copied again until the count reaches `scans`. A file of
    // 10 scans asked for 100 gets 90 copies; if `scans` is not more than the scans already there,
    // nothing is added.
    for (int n = static_cast<int>(sos.size()); n < scans; ++n)
        out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(sos[1]),
                   bytes.begin() + static_cast<std::ptrdiff_t>(end));
    // The rest of the file follows: the remaining scans and the end marker.
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(end), bytes.end());
    return out;
}

namespace {

// The in-memory file libtiff writes through: its bytes and the current position.
struct Sink {
    std::vector<std::uint8_t> bytes;
    std::uint64_t at = 0;
};
tmsize_t sink_read(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<Sink*>(h);
    // A read is clamped to the bytes left, so a position past the end reads 0 bytes.
    const std::uint64_t count = std::min<std::uint64_t>(
        static_cast<std::uint64_t>(n), s->bytes.size() - std::min<std::uint64_t>(s->at, s->bytes.size()));
    std::memcpy(buf, s->bytes.data() + s->at, count);
    s->at += count;
    return static_cast<tmsize_t>(count);
}
tmsize_t sink_write(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<Sink*>(h);
    // A write past the end (after a seek beyond it) grows the buffer, and any gap is filled with
    // zeros.
    if (s->at + n > s->bytes.size()) s->bytes.resize(s->at + n);
    std::memcpy(s->bytes.data() + s->at, buf, static_cast<std::size_t>(n));
    s->at += n;
    return n;
}
toff_t sink_seek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<Sink*>(h);
    // SEEK_END counts from the current size; the resulting position is returned, as libtiff
    // expects.
    s->at = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->at : s->bytes.size()) + off;
    return s->at;
}
int sink_close(thandle_t) { return 0; }
toff_t sink_size(thandle_t h) { return static_cast<Sink*>(h)->bytes.size(); }
// Returning 0 tells libtiff that the file cannot be memory-mapped, so it uses the read callback.
int no_map(thandle_t, void**, toff_t*) { return 0; }
void no_unmap(thandle_t, void*, toff_t) {}

}  // namespace

std::vector<std::uint8_t> tiff_16bit(int width, int height) {
    Sink sink;
    TIFF* tif =
        TIFFClientOpen("mem", "w", &sink, sink_read, sink_write, sink_seek, sink_close, sink_size, no_map, no_unmap);
    if (!tif) throw std::runtime_error("cannot make a TIFF");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // One strip holds the whole picture.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(height));  // one strip, as scanners write
    std::vector<std::uint16_t> row(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The red ramp wraps in 16 bits past x = 5041; green rises by 7 per row; blue is
            // constant.
            row[x * 3] = static_cast<std::uint16_t>(x * 13);
            row[x * 3 + 1] = static_cast<std::uint16_t>(y * 7);
            row[x * 3 + 2] = 60000;
        }
        TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0);
    }
    TIFFClose(tif);
    // TIFFClose has already flushed the directory into `sink`.
    return sink.bytes;
}

std::vector<std::uint8_t> tiff_short_strips(const cv::Mat& page, int rows_per_strip, int whole_strips) {
    Sink sink;
    TIFF* tif =
        TIFFClientOpen("mem", "w", &sink, sink_read, sink_write, sink_seek, sink_close, sink_size, no_map, no_unmap);
    if (!tif) throw std::runtime_error("cannot make a TIFF");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(page.cols));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(page.rows));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rows_per_strip));
    cv::Mat rgb;
    // libtiff stores samples in the order given, and RGB photometric expects red first.
    cv::cvtColor(page, rgb, cv::COLOR_BGR2RGB);
    const tmsize_t row_bytes = static_cast<tmsize_t>(page.cols) * 3;
    // Strips cover the page, and the last one may be shorter: 100 rows at 32 per strip give four
    // strips, the last with 4 rows.
    for (int strip = 0; strip * rows_per_strip < page.rows; ++strip) {
        const int rows = std::min(rows_per_strip, page.rows - strip * rows_per_strip);
        cv::Mat part = rgb.rowRange(strip * rows_per_strip, strip * rows_per_strip + rows).clone();
        // Later strips keep only a few bytes of their data.
        const tmsize_t size = strip < whole_strips ? row_bytes * rows : 16;
        // A raw strip's byte count is the size given, so the file itself records the short strips
        // and a reader sees their data run out.
        TIFFWriteRawStrip(tif, static_cast<std::uint32_t>(strip), part.data, size);
    }
    TIFFClose(tif);
    return sink.bytes;
}

std::vector<std::uint8_t> bmp_rle_cut(const cv::Mat& page, double kept) {
    cv::Mat grey;
    // The page is written as grey through an 8-bit palette.
    cv::cvtColor(page, grey, cv::COLOR_BGR2GRAY);
    std::vector<std::uint8_t> data;
    // A BMP with a positive height stores its rows from the bottom up.
    for (int y = grey.rows - 1; y >= 0; --y) {  // bottom-up
        const uchar* row = grey.ptr(y);
        for (int x = 0; x < grey.cols;) {
            // Each run is stored as a count of 1 to 255 followed by the value. For example,
            // 10,10,10,7 becomes (3,10),(1,7).
            int run = 1;
            while (x + run < grey.cols && run < 255 && row[x + run] == row[x]) ++run;
            data.push_back(static_cast<std::uint8_t>(run));
            data.push_back(row[x]);
            x += run;
        }
        // 0,0 ends a line; 0,1 below ends the picture.
        data.insert(data.end(), {0, 0});
    }
    data.insert(data.end(), {0, 1});
    // Keeps the `kept` share of the data, rounded down to an even size so pairs stay whole: 1001
    // bytes at 0.5 keep 500.
    data.resize(static_cast<std::size_t>(static_cast<double>(data.size()) * kept) & ~std::size_t{1});
    // A 14-byte file header, a 40-byte info header and 256 four-byte palette entries.
    const std::uint32_t offset = 14 + 40 + 1024;
    std::vector<std::uint8_t> out(offset, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    // The file size and the data size both describe the cut data.
    put32(2, static_cast<std::uint32_t>(offset + data.size()));
    put32(10, offset);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(grey.cols));
    // A positive height marks the rows as bottom-up.
    put32(22, static_cast<std::uint32_t>(grey.rows));
    out[26] = 1;
    out[28] = 8;
    put32(30, 1);  // RLE8
    put32(34, static_cast<std::uint32_t>(data.size()));
    // Each palette entry has equal blue, green and red, so index i is grey level i.
    for (int i = 0; i < 256; ++i) out[54 + i * 4] = out[55 + i * 4] = out[56 + i * 4] = static_cast<std::uint8_t>(i);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace kartello::hostile
