/*
 * Implements the page filters of card detection. It splits the rows into bands of kBandRows and
 * hands the bands to OpenCV's parallel_for_. Each band either writes only its own rows of the
 * output, or keeps local results that are merged into shared ones under a mutex. The blur reads
 * two extra rows around each band, so the kept rows match a whole-page blur. separate_pieces
 * builds on nonzero_bounds: it keeps a stack of tight boxes and splits each one along its first
 * long empty run of columns, or else of rows.
 */
#include "core/card_filters.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <opencv2/imgproc.hpp>

namespace kartello::core {
namespace {

// Band height shared by every filter here; parallel_for_ ranges count bands, so range.start *
// kBandRows is a range's first row.
constexpr int kBandRows = 128;

// Ceiling division: 300 rows give (300 + 127) / 128 = 3 bands, the last covering rows 256..299;
// zero rows give no band and no work.
int band_count(int rows) { return (rows + kBandRows - 1) / kBandRows; }

}  // namespace

void blurred_grey(const cv::Mat& page, cv::Mat& out, const PageThreshold* threshold) {
    CV_Assert(page.type() == CV_8UC3);
    constexpr int halo = 2;  // the 5x5 kernel reaches two rows up and down
    // `target` is a header over rows of `out` with the right size and type, so threshold and
    // copyTo write straight into `out` rather than into a new buffer.
    auto finish = [&](const cv::Mat& blurred, cv::Mat target) {
        if (threshold != nullptr) {
            cv::threshold(blurred, target, threshold->value, 255, threshold->type);
        } else {
            blurred.copyTo(target);
        }
    };
    // Pages shorter than four bands (512 rows) are done in one pass, with the threshold applied to
    // a whole blurred copy.
    if (page.rows < 4 * kBandRows) {
        cv::Mat grey, blurred;
        cv::cvtColor(page, grey, cv::COLOR_BGR2GRAY, 0);
        cv::GaussianBlur(grey, blurred, cv::Size(5, 5), 0, 0, cv::BORDER_DEFAULT);
        out.create(page.size(), CV_8UC1);
        finish(blurred, out);
        return;
    }
    // Allocated before the loop so every band writes into one shared buffer; create does nothing
    // when `out` already has this size and type.
    out.create(page.size(), CV_8UC1);
    cv::parallel_for_(cv::Range(0, band_count(page.rows)), [&](const cv::Range& range) {
        cv::Mat grey, blurred;
        for (int band = range.start; band < range.end; ++band) {
            // Band 1 of a 600-row page: first = 128, last = 256, from = 126, to = 258, so the grey
            // strip has 132 rows. Band 0 has from = 0, so its top edge reflects like the page's
            // own edge.
            const int first = band * kBandRows, last = std::min(page.rows, first + kBandRows);
            const int from = std::max(0, first - halo), to = std::min(page.rows, last + halo);
            // The grey band with its halo rows is an image of its own, not a region of interest:
            // OpenCV takes its exact fixed-point blur only for such images. Rows at the band's cut
            // edges come out wrong and are dropped; at the page's own edges the reflection is the page's.
            cv::cvtColor(page.rowRange(from, to), grey, cv::COLOR_BGR2GRAY, 0);
            cv::GaussianBlur(grey, blurred, cv::Size(5, 5), 0, 0, cv::BORDER_DEFAULT);
            // Strip row first - from is page row first: rows 2..129 of the strip above fill page
            // rows 128..255.
            finish(blurred.rowRange(first - from, last - from), out.rowRange(first, last));
        }
    });
}

void threshold_page(const cv::Mat& src, cv::Mat& dst, double thresh, int type) {
    CV_Assert(src.type() == CV_8UC1);
    // In place (dst sharing src's data) the buffer is kept; threshold works pixel by pixel, so
    // each row can overwrite itself.
    if (dst.data != src.data) dst.create(src.size(), CV_8UC1);
    cv::parallel_for_(cv::Range(0, band_count(src.rows)), [&](const cv::Range& range) {
        // One threshold call covers the whole range, from its first band to the end of its last,
        // clipped to the image.
        const int first = range.start * kBandRows, last = std::min(src.rows, range.end * kBandRows);
        cv::Mat out = dst.rowRange(first, last);
        cv::threshold(src.rowRange(first, last), out, thresh, 255, type);
    });
}

namespace {

// Index of the first / one past the last non-zero byte of a row, looking at eight bytes at a time.
int first_set(const std::uint8_t* row, int n) {
    // Skips whole zero words, then finishes byte by byte inside the first non-zero word or the
    // tail. With n = 10 and only byte 9 set, the word loop stops at x = 8 and the byte loop
    // returns 9; an all-zero row returns n.
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        std::uint64_t word;
        std::memcpy(&word, row + x, 8);
        if (word != 0) break;
    }
    while (x < n && row[x] == 0) ++x;
    return x;
}

int last_set_end(const std::uint8_t* row, int n) {
    // The row's unaligned tail is trimmed byte by byte until x is a multiple of 8, so the word
    // loop then reads whole 8-byte groups ending at x. With n = 10 and only byte 3 set, x goes 10
    // → 8, the word [0, 8) is non-zero, and the last loop stops at 4. An all-zero row gives 0.
    int x = n;
    while (x > 0 && (x & 7) != 0 && row[x - 1] == 0) --x;
    for (; x >= 8; x -= 8) {
        std::uint64_t word;
        std::memcpy(&word, row + x - 8, 8);
        if (word != 0) break;
    }
    while (x > 0 && row[x - 1] == 0) --x;
    return x;
}

}  // namespace

cv::Rect nonzero_bounds(const cv::Mat& mask) {
    CV_Assert(mask.type() == CV_8UC1);
    // Each range finds its bounds in locals and merges them once under this mutex.
    std::mutex lock;
    int top = mask.rows, bottom = -1, left = mask.cols, right = -1;
    cv::parallel_for_(cv::Range(0, band_count(mask.rows)), [&](const cv::Range& range) {
        // Starting values that no real row can beat, so a range with no set pixel leaves the
        // merged bounds unchanged.
        int t = mask.rows, b = -1, l = mask.cols, r = -1;
        for (int y = range.start * kBandRows; y < std::min(mask.rows, range.end * kBandRows); ++y) {
            const std::uint8_t* row = mask.ptr<std::uint8_t>(y);
            const int first = first_set(row, mask.cols);
            if (first == mask.cols) continue;
            t = std::min(t, y);
            b = y;
            l = std::min(l, first);
            // Only rows known to be non-empty get here; last_set_end returns one past the last set
            // byte, hence the - 1.
            r = std::max(r, last_set_end(row, mask.cols) - 1);
        }
        const std::lock_guard<std::mutex> guard(lock);
        top = std::min(top, t);
        bottom = std::max(bottom, b);
        left = std::min(left, l);
        right = std::max(right, r);
    });
    // bottom stays -1 only when no row had a set pixel.
    if (bottom < 0) return {};
    // Set pixels at (3, 5) and (7, 9) give x 3, y 5, width 5, height 5.
    return {left, top, right - left + 1, bottom - top + 1};
}

namespace {

// First run of at least `gap` zero entries: [begin, end), or {-1, -1}.
std::pair<int, int> empty_run(const std::vector<std::uint8_t>& used, int gap) {
    // The loop runs one step past the end, where `empty` is false, so a run that reaches the last
    // entry is still closed and measured. For {1,0,0,1,0,0,0} with gap 3, the run 1..2 is too
    // short and {4, 7} is returned.
    int start = -1;
    for (int i = 0; i <= static_cast<int>(used.size()); ++i) {
        const bool empty = i < static_cast<int>(used.size()) && used[i] == 0;
        if (empty && start < 0) start = i;
        if (!empty && start >= 0) {
            if (i - start >= gap) return {start, i};
            start = -1;
        }
    }
    return {-1, -1};
}

}  // namespace

std::vector<cv::Rect> separate_pieces(const cv::Mat& mask, int gap) {
    CV_Assert(mask.type() == CV_8UC1 && gap > 0);
    std::vector<cv::Rect> pieces;
    std::vector<cv::Rect> todo;
    // The stack starts with the tight box of all set pixels; an empty mask yields no pieces.
    const cv::Rect all = nonzero_bounds(mask);
    if (!all.empty()) todo.push_back(all);
    // Each half is shrunk to its own set pixels and moved back to page coordinates by part.tl(),
    // so every box on the stack has set pixels on all four edges. A half without set pixels is
    // dropped.
    auto push_tight = [&](const cv::Rect& part) {
        const cv::Rect tight = nonzero_bounds(mask(part));
        if (!tight.empty()) todo.push_back(tight + part.tl());
    };
    while (!todo.empty()) {
        const cv::Rect box = todo.back();
        todo.pop_back();
        // Which columns and rows hold a set pixel, band by band across the cores.
        std::vector<std::uint8_t> columns(box.width, 0), rows(box.height, 0);
        std::mutex lock;
        cv::parallel_for_(cv::Range(0, band_count(box.height)), [&](const cv::Range& range) {
            // Column flags are kept per range and merged under the lock. rows[y] is written
            // directly, because each y belongs to exactly one range.
            std::vector<std::uint8_t> local(box.width, 0);
            for (int y = range.start * kBandRows; y < std::min(box.height, range.end * kBandRows); ++y) {
                const std::uint8_t* row = mask.ptr<std::uint8_t>(box.y + y) + box.x;
                if (first_set(row, box.width) == box.width) continue;
                rows[y] = 1;
                // OR of raw byte values: only zero against non-zero matters to empty_run.
                for (int x = 0; x < box.width; ++x) local[x] |= row[x];
            }
            const std::lock_guard<std::mutex> guard(lock);
            for (int x = 0; x < box.width; ++x) columns[x] |= local[x];
        });
        // Columns are tried before rows. The box is tight, so an empty run never touches its edges
        // and both halves [0, from) and [to, width) hold set pixels. Each split strictly shrinks
        // the box, so the loop ends.
        if (const auto [from, to] = empty_run(columns, gap); from >= 0) {
            push_tight({box.x, box.y, from, box.height});
            push_tight({box.x + to, box.y, box.width - to, box.height});
        } else if (const auto [top, bottom] = empty_run(rows, gap); top >= 0) {
            push_tight({box.x, box.y, box.width, top});
            push_tight({box.x, box.y + bottom, box.width, box.height - bottom});
        } else {
            // No empty run of `gap` lines in either direction: the box is a finished piece.
            pieces.push_back(box);
        }
    }
    return pieces;
}

void rotate_clockwise(const cv::Mat& src, cv::Mat& dst) {
    // In-place rotation is refused, since output pixels are read from input positions that the
    // rotation overwrites.
    CV_Assert(src.type() == CV_8UC3 && dst.data != src.data);
    // create takes rows then columns: the output has src.cols rows and src.rows columns.
    dst.create(src.cols, src.rows, CV_8UC3);
    constexpr int tile = 64;
    const int last_row = src.rows - 1;
    // Output pixel (r, c) is input pixel (rows - 1 - c, r). A band of 64 output rows is filled
    // column by column, each from one short run of an input row.
    cv::parallel_for_(cv::Range(0, (dst.rows + tile - 1) / tile), [&](const cv::Range& range) {
        cv::Vec3b* out_rows[tile];
        for (int r0 = range.start * tile; r0 < std::min(dst.rows, range.end * tile); r0 += tile) {
            const int count = std::min(dst.rows, r0 + tile) - r0;
            for (int i = 0; i < count; ++i) out_rows[i] = dst.ptr<cv::Vec3b>(r0 + i);
            for (int c = 0; c < dst.cols; ++c) {
                // Output column c reads input row last_row - c, and output rows r0..r0+count-1
                // read consecutive pixels of it. For a 3-row source, output (0, 0) is input (2,
                // 0).
                const cv::Vec3b* in = src.ptr<cv::Vec3b>(last_row - c) + r0;
                for (int i = 0; i < count; ++i) out_rows[i][c] = in[i];
            }
        }
    });
}

std::array<std::uint64_t, 256> grey_histogram(const cv::Mat& grey) {
    CV_Assert(grey.type() == CV_8UC1);
    std::mutex lock;
    std::array<std::uint64_t, 256> counts{};
    cv::parallel_for_(cv::Range(0, band_count(grey.rows)), [&](const cv::Range& range) {
        // Four tables, so that runs of equal values do not wait on one counter.
        std::array<std::array<std::uint64_t, 256>, 4> local{};
        for (int y = range.start * kBandRows; y < std::min(grey.rows, range.end * kBandRows); ++y) {
            const std::uint8_t* row = grey.ptr<std::uint8_t>(y);
            int x = 0;
            for (; x + 4 <= grey.cols; x += 4) {
                ++local[0][row[x]];
                ++local[1][row[x + 1]];
                ++local[2][row[x + 2]];
                ++local[3][row[x + 3]];
            }
            // The 0 to 3 pixels left over at a row's end all go to table 0.
            for (; x < grey.cols; ++x) ++local[0][row[x]];
        }
        const std::lock_guard<std::mutex> guard(lock);
        // The four tables are summed per grey level when a range's counts are merged.
        for (int v = 0; v < 256; ++v) counts[v] += local[0][v] + local[1][v] + local[2][v] + local[3][v];
    });
    return counts;
}

}  // namespace kartello::core
