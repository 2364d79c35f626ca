#include "core/binary_morphology.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kartello::core {
namespace {

// One bit per pixel, pixel x of a row at bit x % 64 of word x / 64.
using Word = std::uint64_t;
constexpr int kWordBits = 64;
// Rows per band of the column pass: the band and its halo of window - 1 rows stay in cache.
constexpr int kBandRows = 256;

static_assert(std::endian::native == std::endian::little, "rows are packed a byte of pixels at a time");

// A packed image: `rows` rows of `words` words, left unset so that the threads filling it touch it first.
class BitPlane {
public:
    BitPlane(int rows, int words)
        : words_(words), data_(std::make_unique_for_overwrite<Word[]>(static_cast<std::size_t>(rows) * words)) {}
    Word* row(int r) { return data_.get() + static_cast<std::size_t>(r) * words_; }
    void clear_rows(int from, int to) { std::fill(row(from), row(to), Word{0}); }

private:
    std::size_t words_;
    std::unique_ptr<Word[]> data_;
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
    int x = 0;
#if defined(__SSE2__)
    // Sixteen pixels at a time: the sign bits of a compare-with-zero are the pixels, inverted.
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= width; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + x));
        const auto set = static_cast<std::uint16_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
        std::memcpy(bytes + x / 8, &set, sizeof set);
    }
#endif
    for (; x + 8 <= width; x += 8) bytes[x / 8] = pack8(px + x);
    const int groups = x / 8;
    std::memset(bytes + groups, 0, words * sizeof(Word) - groups);
    for (; x < width; ++x)
        if (px[x]) bytes[groups] |= static_cast<unsigned char>(1u << (x - groups * 8));
}

// Writes 255 where a bit of `bits` is clear and 0 where it is set.
void unpack_row_inverted(const Word* bits, int width, unsigned char* px) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(bits);
    int x = 0;
#if defined(__SSE2__)
    // Sixteen pixels at a time: spread each byte of bits over eight lanes, test one bit per lane.
    const __m128i lane_bits = _mm_set1_epi64x(0x8040201008040201LL);
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= width; x += 16) {
        const __m128i spread = _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(bytes[x / 8])),
                                                  _mm_set1_epi8(static_cast<char>(bytes[x / 8 + 1])));
        const __m128i clear = _mm_cmpeq_epi8(_mm_and_si128(spread, lane_bits), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(px + x), clear);
    }
#endif
    for (; x + 8 <= width; x += 8) std::memcpy(px + x, &kSpread[static_cast<unsigned char>(~bytes[x / 8])], 8);
    for (; x < width; ++x) px[x] = (bytes[x / 8] >> (x % 8) & 1) ? 0 : 255;
}

// s(x) |= s(x + k) for every x of an `n`-word bit row; bits past the end count as 0.
// Ascending order reads every source word before it is overwritten.
void or_shifted(Word* s, int n, int k) {
    const int q = k / kWordBits, r = k % kWordBits;
    if (r == 0) {
        for (int w = 0; w + q < n; ++w) s[w] |= s[w + q];
        return;
    }
    int w = 0;
    for (; w + q + 1 < n; ++w) s[w] |= (s[w + q] >> r) | (s[w + q + 1] << (kWordBits - r));
    if (w + q < n) s[w] |= s[w + q] >> r;
}

// Words a row needs for dilate_row's scratch: the row plus room for the window to run past its end.
int row_scratch_words(int words, int window) { return words + (window + kWordBits - 1) / kWordBits + 1; }

// out(x) = OR of in(x - before .. x + after) along a row of `width` pixels; pixels outside the row count as 0.
// `in` must have its bits past `width` clear.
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

// Runs `finish(r, bits)` for each row r of the band [first, last) with the OR of plane rows [r, r + window)
// (rows past the plane count as 0): doubling again, on a copy of the band and its halo, top to bottom.
template <typename Finish>
void for_band_columns(BitPlane& plane, int plane_rows, int first, int last, int words, int window,
                      std::vector<Word>& band, Finish&& finish) {
    const int count = std::min(last - first + window - 1, plane_rows - first);
    const std::size_t size = static_cast<std::size_t>(count) * words;
    band.resize(size);
    Word* rows = band.data();
    // The first pass (window 1 to 2) reads the plane, sparing a plain copy; windows here are 8 rows or more.
    CV_DbgAssert(window >= 2);
    const Word* src = plane.row(first);
    const std::size_t one = words;
    for (std::size_t i = 0; i + one < size; ++i) rows[i] = src[i] | src[i + one];
    std::copy(src + size - one, src + size, rows + size - one);
    auto pass = [&](int k) {
        const std::size_t shift = static_cast<std::size_t>(k) * words;
        for (std::size_t i = 0; i + shift < size; ++i) rows[i] |= rows[i + shift];
    };
    int length = 2;
    for (; length * 2 <= window; length *= 2) pass(length);
    if (length < window) pass(window - length);
    for (int r = first; r < last; ++r) finish(r, rows + static_cast<std::size_t>(r - first) * words);
}

// Dilation of a rectangle `window` x `window` with anchor `dilate_anchor` (both axes), then erosion by the
// same rectangle with anchor `erode_anchor`; outside the image counts as 0 for the dilation, as set for the
// erosion. The erosion is done as a dilation of the complement, so both steps share one code path.
// Rows go in three parallel sweeps: rows of the dilation; columns of the dilation with rows of the erosion,
// band by band; columns of the erosion, unpacked into `closed`.
void close_rect(const cv::Mat& mask, cv::Mat& closed, int window, int dilate_anchor, int erode_anchor) {
    const int width = mask.cols, height = mask.rows;
    const int words = (width + kWordBits - 1) / kWordBits;
    const int scratch_words = row_scratch_words(words, window);
    const Word last_mask = tail_mask(width);
    // Each row lands `anchor` rows lower, so the column window of row r starts at plane row r.
    const int plane_rows = height + window - 1;
    const int bands = (height + kBandRows - 1) / kBandRows;
    auto band_rows = [&](int b) { return std::pair(b * kBandRows, std::min(height, (b + 1) * kBandRows)); };
    const double row_stripes = std::max(1, height / 64);

    BitPlane dilated(plane_rows, words);
    dilated.clear_rows(0, dilate_anchor);
    dilated.clear_rows(dilate_anchor + height, plane_rows);
    cv::parallel_for_(
        cv::Range(0, height),
        [&](const cv::Range& range) {
            std::vector<Word> packed(words), scratch(scratch_words);
            for (int y = range.start; y < range.end; ++y) {
                pack_row(mask.ptr<unsigned char>(y), width, packed.data(), words);
                dilate_row(packed.data(), dilated.row(y + dilate_anchor), words, width, dilate_anchor,
                           window - 1 - dilate_anchor, scratch.data());
            }
        },
        row_stripes);

    // Erosion = complement of the dilation of the complement, with the reflected anchor.
    const int erode_before = erode_anchor, erode_after = window - 1 - erode_anchor;
    BitPlane eroded(plane_rows, words);
    eroded.clear_rows(0, erode_before);
    eroded.clear_rows(erode_before + height, plane_rows);
    cv::parallel_for_(
        cv::Range(0, bands),
        [&](const cv::Range& range) {
            std::vector<Word> band, inverted(words), scratch(scratch_words);
            for (int b = range.start; b < range.end; ++b) {
                const auto [first, last] = band_rows(b);
                for_band_columns(dilated, plane_rows, first, last, words, window, band, [&](int y, const Word* bits) {
                    for (int w = 0; w < words; ++w) inverted[w] = ~bits[w];
                    inverted[words - 1] &= last_mask;
                    dilate_row(inverted.data(), eroded.row(y + erode_before), words, width, erode_before, erode_after,
                               scratch.data());
                });
            }
        },
        bands);

    closed.create(height, width, CV_8UC1);
    cv::parallel_for_(
        cv::Range(0, bands),
        [&](const cv::Range& range) {
            std::vector<Word> band;
            for (int b = range.start; b < range.end; ++b) {
                const auto [first, last] = band_rows(b);
                for_band_columns(eroded, plane_rows, first, last, words, window, band, [&](int y, const Word* bits) {
                    unpack_row_inverted(bits, width, closed.ptr<unsigned char>(y));
                });
            }
        },
        bands);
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
