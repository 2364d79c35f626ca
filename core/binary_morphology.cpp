#include "core/binary_morphology.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace kartello::core {
namespace {

// One bit per pixel, pixel x of a row at bit x % 64 of word x / 64.
using Word = std::uint64_t;
constexpr int kWordBits = 64;
constexpr int kWordsPerLine = 8;  // a 64-byte cache line; plane rows are padded to it so stripes never share a line

static_assert(std::endian::native == std::endian::little, "rows are packed a byte of pixels at a time");

struct FreeDeleter {
    void operator()(Word* p) const { std::free(p); }
};

// A packed image with `rows` rows, zero-filled.
class BitPlane {
public:
    BitPlane(int rows, int words) : stride_((words + kWordsPerLine - 1) / kWordsPerLine * kWordsPerLine) {
        const std::size_t bytes = static_cast<std::size_t>(rows) * stride_ * sizeof(Word);
        data_.reset(static_cast<Word*>(std::aligned_alloc(kWordsPerLine * sizeof(Word), std::max<std::size_t>(bytes, 64))));
        if (!data_) throw std::bad_alloc();
        std::memset(data_.get(), 0, bytes);
    }
    Word* row(int r) { return data_.get() + static_cast<std::size_t>(r) * stride_; }

private:
    std::size_t stride_;
    std::unique_ptr<Word, FreeDeleter> data_;
};

// Eight pixels to eight bits, pixel i to bit i: set the top bit of every non-zero byte, then gather the tops.
inline unsigned char pack8(const unsigned char* px) {
    constexpr Word low7 = 0x7f7f7f7f7f7f7f7fULL;
    Word v;
    std::memcpy(&v, px, sizeof v);
    const Word tops = (((v & low7) + low7) | v) & ~low7;
    return static_cast<unsigned char>(((tops >> 7) * 0x0102040810204080ULL) >> 56);
}

constexpr std::array<Word, 256> kSpread = [] {
    std::array<Word, 256> table{};
    for (int b = 0; b < 256; ++b)
        for (int i = 0; i < 8; ++i)
            if (b >> i & 1) table[b] |= Word{0xff} << (8 * i);
    return table;
}();

Word tail_mask(int width) {
    const int used = width % kWordBits;
    return used == 0 ? ~Word{0} : (Word{1} << used) - 1;
}

void pack_row(const unsigned char* px, int width, Word* out, int words) {
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    const int groups = width / 8;
    for (int g = 0; g < groups; ++g) bytes[g] = pack8(px + 8 * g);
    std::memset(bytes + groups, 0, words * sizeof(Word) - groups);
    for (int x = groups * 8; x < width; ++x)
        if (px[x]) bytes[groups] |= static_cast<unsigned char>(1u << (x - groups * 8));
}

// Writes 255 where a bit of `bits` is clear and 0 where it is set.
void unpack_row_inverted(const Word* bits, int width, unsigned char* px) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(bits);
    const int groups = width / 8;
    for (int g = 0; g < groups; ++g) std::memcpy(px + 8 * g, &kSpread[static_cast<unsigned char>(~bytes[g])], 8);
    for (int x = groups * 8; x < width; ++x) px[x] = (bytes[x / 8] >> (x % 8) & 1) ? 0 : 255;
}

// s(x) |= s(x + k) for every x of an `n`-word bit row; bits past the end count as 0.
// Ascending order reads every source word before it is overwritten.
void or_shifted(Word* s, int n, int k) {
    const int q = k / kWordBits, r = k % kWordBits;
    for (int w = 0; w < n; ++w) {
        const Word a = w + q < n ? s[w + q] : 0;
        const Word b = w + q + 1 < n ? s[w + q + 1] : 0;
        s[w] |= r == 0 ? a : (a >> r) | (b << (kWordBits - r));
    }
}

// out(x) = OR of in(x - before .. x + after) along a row of `width` pixels; pixels outside the row count as 0.
// `in` must have its bits past `width` clear; `scratch` holds row_scratch_words(...) words.
int row_scratch_words(int words, int window) { return words + (window + kWordBits - 1) / kWordBits + 1; }

void dilate_row(const Word* in, Word* out, int words, int width, int before, int after, Word* scratch) {
    const int window = before + after + 1;
    const int n = row_scratch_words(words, window);
    // scratch(x) = in(x - before): afterwards the window of x starts at scratch(x).
    const int q = before / kWordBits, r = before % kWordBits;
    auto in_word = [&](int w) { return w >= 0 && w < words ? in[w] : Word{0}; };
    for (int w = 0; w < n; ++w) {
        const Word a = in_word(w - q);
        scratch[w] = r == 0 ? a : (a << r) | (in_word(w - q - 1) >> (kWordBits - r));
    }
    // Doubling: after a pass with shift k the window length doubles; the last pass overlaps to reach `window`.
    int length = 1;
    for (; length * 2 <= window; length *= 2) or_shifted(scratch, n, length);
    if (length < window) or_shifted(scratch, n, window - length);
    std::copy(scratch, scratch + words, out);
    out[words - 1] &= tail_mask(width);
}

// Rows [0, rows) of `plane` become the OR of rows [r, r + window) (rows past the plane count as 0),
// for the words [w0, w1) of each row.
void dilate_columns(BitPlane& plane, int rows, int window, int w0, int w1) {
    auto pass = [&](int k) {
        for (int r = 0; r + k < rows; ++r) {
            Word* dst = plane.row(r);
            const Word* src = plane.row(r + k);
            for (int w = w0; w < w1; ++w) dst[w] |= src[w];
        }
    };
    int length = 1;
    for (; length * 2 <= window; length *= 2) pass(length);
    if (length < window) pass(window - length);
}

// Dilation of a rectangle `window` x `window` with anchor `dilate_anchor` (both axes), then erosion by the
// same rectangle with anchor `erode_anchor`; outside the image counts as 0 for the dilation, as set for the
// erosion. The erosion is done as a dilation of the complement, so both steps share one code path.
void close_rect(const cv::Mat& mask, cv::Mat& closed, int window, int dilate_anchor, int erode_anchor) {
    const int width = mask.cols, height = mask.rows;
    const int words = (width + kWordBits - 1) / kWordBits;
    const int plane_rows = height + window - 1;
    const int scratch_words = row_scratch_words(words, window);
    const int line_groups = (words + kWordsPerLine - 1) / kWordsPerLine;
    const double row_stripes = std::max(1, height / 64);

    // Row pass of the dilation; rows land `dilate_anchor` lower so each column window starts at its own row.
    BitPlane dilated(plane_rows, words);
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& range) {
        std::vector<Word> packed(words), scratch(scratch_words);
        for (int y = range.start; y < range.end; ++y) {
            pack_row(mask.ptr<unsigned char>(y), width, packed.data(), words);
            dilate_row(packed.data(), dilated.row(y + dilate_anchor), words, width, dilate_anchor,
                       window - 1 - dilate_anchor, scratch.data());
        }
    }, row_stripes);
    cv::parallel_for_(cv::Range(0, line_groups), [&](const cv::Range& range) {
        dilate_columns(dilated, plane_rows, window, range.start * kWordsPerLine,
                       std::min(words, range.end * kWordsPerLine));
    });

    // Erosion = complement of the dilation of the complement, with the reflected anchor.
    const int erode_before = erode_anchor, erode_after = window - 1 - erode_anchor;
    BitPlane eroded(plane_rows, words);
    const Word last_mask = tail_mask(width);
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& range) {
        std::vector<Word> inverted(words), scratch(scratch_words);
        for (int y = range.start; y < range.end; ++y) {
            const Word* src = dilated.row(y);
            for (int w = 0; w < words; ++w) inverted[w] = ~src[w];
            inverted[words - 1] &= last_mask;
            dilate_row(inverted.data(), eroded.row(y + erode_before), words, width, erode_before, erode_after,
                       scratch.data());
        }
    }, row_stripes);
    cv::parallel_for_(cv::Range(0, line_groups), [&](const cv::Range& range) {
        dilate_columns(eroded, plane_rows, window, range.start * kWordsPerLine,
                       std::min(words, range.end * kWordsPerLine));
    });

    closed.create(height, width, CV_8UC1);
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y)
            unpack_row_inverted(eroded.row(y), width, closed.ptr<unsigned char>(y));
    }, row_stripes);
}

}  // namespace

void close_binary_mask(const cv::Mat& mask, cv::Mat& closed, int iterations) {
    CV_Assert(mask.type() == CV_8UC1 && iterations >= 0);
    if (mask.empty()) {
        closed.release();
        return;
    }
    if (iterations == 0) {
        mask.copyTo(closed);
        return;
    }
    // n iterations of a full 8 x 8 rectangle equal one rectangle of 8 + 7(n - 1) with the anchor scaled by n.
    close_rect(mask, closed, 7 * iterations + 1, 4 * iterations, 3 * iterations);
}

bool closed_mask_is_empty(const cv::Mat& mask) {
    CV_Assert(mask.type() == CV_8UC1);
    return mask.empty() || cv::countNonZero(mask) == 0;
}

}  // namespace kartello::core
