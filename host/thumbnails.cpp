/*
 * Serves small JPEG copies of pictures. thumbnail_box reads the requested box from the query.
 * answer_thumbnail checks the path against the display scope, stats the file and looks in
 * ThumbnailCache under the resolved path, box, modification time and size. On a miss,
 * make_thumbnail decodes near the box size (JPEGs at the eighths chosen by jpeg_scale_eighths),
 * shrinks the result with fit_within and encodes it at quality 85. The file is stat'ed again
 * afterwards, and the copy is cached only if the file is unchanged. The cache is a
 * most-recent-first list plus a hash index, both under one mutex.
 */
#include "host/thumbnails.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "core/image_codec.hpp"
#include "core/image_decoder.hpp"
#include "core/memory_budget.hpp"
#include "platform/file_status.hpp"

namespace kartello::host {
namespace {

constexpr int output_quality = 85;

// The folder view asks for several small copies at once; together their decodes hold at most this much, each
// its file and its real decoding cost (a JPEG is decoded at reduced size, which costs little, unless it is
// progressive: its coefficients are held at full size).
constexpr std::uint64_t thumbnail_budget_bytes = 768ull << 20;
constexpr core::DecodeLimit thumbnail_decode_limit{core::decode_limit_bytes, 3, 384ull << 20};

// A function-local static, so every thumbnail decode in the process draws on the same 768 MiB
// budget, created on first use.
core::MemoryBudget& thumbnail_budget() {
    static core::MemoryBudget budget(thumbnail_budget_bytes);
    return budget;
}

// Accepts only one to five ASCII digits, so the value cannot overflow int before the range check;
// signs and spaces fail. For example, "0160" gives 160, while "0" fails the 1 to max check.
bool parse_side(const std::string& text, int& value) {
    if (text.empty() || text.size() > 5) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= max_thumbnail_side;
}

ThumbnailAnswer text_answer(int status, const std::string& text) { return {status, "text/plain; charset=utf-8", text}; }

}  // namespace

// Walks the '&'-separated pairs in order and uses only the first that begins with "thumb=". The
// value is split at its first 'x', so "thumb=160x120" gives 160 by 120, while "thumb=160" or
// "thumb=x120" throws. The loop runs while start <= size, so an empty last pair is still looked
// at.
std::optional<Size> thumbnail_box(const std::string& query) {
    std::size_t start = 0;
    while (start <= query.size()) {
        const auto end = std::min(query.find('&', start), query.size());
        const std::string pair = query.substr(start, end - start);
        if (pair.rfind("thumb=", 0) == 0) {
            const std::string value = pair.substr(6);
            const auto x = value.find('x');
            Size box;
            if (x == std::string::npos || !parse_side(value.substr(0, x), box.width) ||
                !parse_side(value.substr(x + 1), box.height)) {
                throw std::invalid_argument("a small copy's box is \"thumb=WIDTHxHEIGHT\", each side 1 to " +
                                            std::to_string(max_thumbnail_side) + " pixels; not \"" + value + "\"");
            }
            return box;
        }
        // When no '&' remained, end equals size, so start passes size and the loop ends.
        start = end + 1;
    }
    return std::nullopt;
}

// The scale is the smaller of the two box ratios, capped at 1 so pictures are never enlarged, and
// each side is rounded to the nearest pixel. For example, 4000x3000 in a 160x160 box gives a scale
// of 0.04 and a result of 160x120.
Size fit_within(Size source, Size box) {
    if (source.width <= 0 || source.height <= 0) return {1, 1};
    const double scale =
        std::min({1.0, static_cast<double>(box.width) / source.width, static_cast<double>(box.height) / source.height});
    return {std::max(1, static_cast<int>(source.width * scale + 0.5)),
            std::max(1, static_cast<int>(source.height * scale + 0.5))};
}

// Tries 1/8, 2/8 and 4/8 in turn, rounding up, and takes the first that covers the fitted target
// on both sides. For example, 4000x3000 into 160x160 gives a target of 160x120, and 1/8 gives
// 500x375, so the answer is 1. For 1000x800 into 400x400 the target is 400x320; 1/8 (125x100) and
// 2/8 (250x200) fall short, so 4/8 (500x400) is chosen.
int jpeg_scale_eighths(Size source, Size box) {
    const Size target = fit_within(source, box);
    // Halving steps only: libjpeg-turbo's reduced transforms for 1/2, 1/4 and 1/8 are its fastest.
    for (const int eighths : {1, 2, 4}) {
        const int width = (source.width * eighths + 7) / 8;
        const int height = (source.height * eighths + 7) / 8;
        if (width >= target.width && height >= target.height) return eighths;
    }
    return 8;
}

// ImageDecodeError becomes Undecodable, which answer_thumbnail turns into 415, and CommandError
// becomes runtime_error, which becomes 500. The callback is given the source size and answers the
// eighths to decode at.
std::string make_thumbnail(const std::string& path, Size box) {
    cv::Mat picture;
    try {
        picture = core::decode_preview_bgr(
            path, thumbnail_decode_limit,
            [box](core::ImageSize source) {
                return jpeg_scale_eighths({static_cast<int>(source.width), static_cast<int>(source.height)}, box);
            },
            &thumbnail_budget());
    } catch (const core::ImageDecodeError& error) {
        throw Undecodable(error.what());
    } catch (const core::CommandError& error) {
        throw std::runtime_error(error.what());
    }
    // A scaled decode rounds up, so the picture is fitted again. It is resized with INTER_AREA
    // only when its size differs from the fit.
    const Size size = fit_within({picture.cols, picture.rows}, box);
    cv::Mat small;
    if (size.width == picture.cols && size.height == picture.rows) {
        small = picture;
    } else {
        cv::resize(picture, small, cv::Size(size.width, size.height), 0, 0, cv::INTER_AREA);
    }
    core::EncodeOptions options;
    options.jpeg_quality = output_quality;
    std::vector<std::uint8_t> encoded;
    try {
        encoded = core::encode_image(core::ImageFormat::Jpeg, small, options);
    } catch (const core::CommandError& error) {
        throw std::runtime_error(std::string("the small copy could not be encoded: ") + error.what());
    }
    return {encoded.begin(), encoded.end()};
}

// Mixes the path hash with width, height, modification time and size in the hash_combine style.
// These are the same four fields that Key::operator== compares, as the hash map requires.
std::size_t ThumbnailCache::KeyHash::operator()(const Key& key) const {
    std::size_t hash = std::hash<std::string>()(key.path);
    for (const std::int64_t part : {static_cast<std::int64_t>(key.box.width), static_cast<std::int64_t>(key.box.height),
                                    key.modified_ns, key.file_size}) {
        hash ^= std::hash<std::int64_t>()(part) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
    }
    return hash;
}

// A hit is spliced to the front of order_, marking it most recently used. Splicing keeps the
// iterators stored in index_ valid. The bytes are returned by copy.
std::optional<std::string> ThumbnailCache::find(const Key& key) {
    std::lock_guard lock(mutex_);
    const auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
}

void ThumbnailCache::put(const Key& key, std::string bytes) {
    std::lock_guard lock(mutex_);
    // A copy larger than the whole budget is not kept at all. Otherwise it would evict every entry
    // and then itself.
    if (bytes.size() > budget_) return;
    // Replacing a key first takes its old bytes out of the running total.
    if (const auto it = index_.find(key); it != index_.end()) {
        bytes_ -= it->second->second.size();
        order_.erase(it->second);
        index_.erase(it);
    }
    bytes_ += bytes.size();
    order_.emplace_front(key, std::move(bytes));
    index_.emplace(key, order_.begin());
    // Entries are dropped from the oldest end until the total fits. Because the new entry fits on
    // its own, it is never the one dropped.
    while (bytes_ > budget_) {
        const auto& oldest = order_.back();
        bytes_ -= oldest.second.size();
        // The key is erased from index_ before pop_back destroys the entry that `oldest` refers
        // to.
        index_.erase(oldest.first);
        order_.pop_back();
    }
}

std::size_t ThumbnailCache::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::size_t ThumbnailCache::entries() const {
    std::lock_guard lock(mutex_);
    return order_.size();
}

// Checks run in this order: scope (403), a stat that follows links (404 for a missing file, a
// missing folder or a non-regular file; 500 otherwise), the cache, then decoding. The key uses the
// resolved path, so two names for one file share cached copies.
ThumbnailAnswer answer_thumbnail(const std::string& path, Size box, const std::vector<ScopePattern>& scope,
                                 const ScopeRoots& roots, ThumbnailCache& cache) {
    NormalizedPath normalized;
    try {
        normalized = require_in_scope(path, scope, roots, "display");
    } catch (const Refused& refused) {
        return text_answer(403, refused.what());
    }
    const auto before = platform::file_status(normalized.resolved, platform::Links::Follow);
    if (!before) {
        // errno is saved at once, because building the message could change it.
        const int error = errno;
        return text_answer(error == ENOENT || error == ENOTDIR ? 404 : 500, path + ": " + std::strerror(error));
    }
    if (before->kind != platform::FileKind::Regular) return text_answer(404, path + ": not a file");
    const ThumbnailCache::Key key{normalized.resolved, box, before->modified.ns(),
                                  static_cast<std::int64_t>(before->size)};
    if (auto kept = cache.find(key)) return {200, "image/jpeg", std::move(*kept)};
    std::string copy;
    try {
        copy = make_thumbnail(normalized.resolved, box);
    } catch (const Undecodable& error) {
        return text_answer(415, path + ": " + error.what());
    } catch (const std::exception& error) {
        return text_answer(500, error.what());
    }
    // A file changed while it was read is answered but not kept under the key it had before.
    const auto after = platform::file_status(normalized.resolved, platform::Links::Follow);
    // If the second stat fails, the copy is still answered but not cached.
    if (after && after->modified.ns() == key.modified_ns && after->size == before->size) {
        cache.put(key, copy);
    }
    return {200, "image/jpeg", std::move(copy)};
}

}  // namespace kartello::host
