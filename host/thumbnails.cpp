#include "host/thumbnails.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

#include <jpeglib.h>
#include <jerror.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace kartello::host {
namespace {

constexpr int output_quality = 85;

bool parse_side(const std::string& text, int& value) {
    if (text.empty() || text.size() > 5) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= max_thumbnail_side;
}

// The picture's bytes; a file that cannot be opened or read throws with the system's reason.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": " + std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error(path + ": read error");
    return bytes;
}

bool looks_like_jpeg(const std::string& bytes) {
    return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void on_jpeg_error(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

void on_jpeg_message(j_common_ptr info, int level) {
    // Data that ends early is damage, not a picture to show grey at its foot; other warnings are tolerated.
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) on_jpeg_error(info);
}

// Decodes a baseline or progressive JPEG at `eighths`/8 of its size into BGR pixels; an empty result when the
// file's colours are not ones the library turns into BGR (CMYK), for the general decoder to handle.
cv::Mat decode_jpeg_scaled(const std::string& bytes, Size box) {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = on_jpeg_error;
    errors.manager.emit_message = on_jpeg_message;
    // Allocated before the jump point, so nothing set after it needs to survive a jump.
    cv::Mat pixels;
    std::vector<JSAMPROW> rows;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        throw Undecodable(errors.message);
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    info.out_color_space = JCS_EXT_BGR;
    info.scale_num = static_cast<unsigned>(
        jpeg_scale_eighths({static_cast<int>(info.image_width), static_cast<int>(info.image_height)}, box));
    info.scale_denom = 8;
    info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&info);
    pixels.create(static_cast<int>(info.output_height), static_cast<int>(info.output_width), CV_8UC3);
    rows.resize(info.output_height);
    for (JDIMENSION y = 0; y < info.output_height; ++y) rows[y] = pixels.ptr<JSAMPLE>(static_cast<int>(y));
    while (info.output_scanline < info.output_height) {
        jpeg_read_scanlines(&info, rows.data() + info.output_scanline, info.output_height - info.output_scanline);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return pixels;
}

std::int64_t modified_ns(const struct stat& status) {
    return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
}

ThumbnailAnswer text_answer(int status, const std::string& text) {
    return {status, "text/plain; charset=utf-8", text};
}

}  // namespace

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
        start = end + 1;
    }
    return std::nullopt;
}

Size fit_within(Size source, Size box) {
    if (source.width <= 0 || source.height <= 0) return {1, 1};
    const double scale = std::min({1.0, static_cast<double>(box.width) / source.width,
                                   static_cast<double>(box.height) / source.height});
    return {std::max(1, static_cast<int>(source.width * scale + 0.5)),
            std::max(1, static_cast<int>(source.height * scale + 0.5))};
}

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

std::string make_thumbnail(const std::string& path, Size box) {
    const std::string bytes = read_file(path);
    if (bytes.empty()) throw Undecodable("the file is empty");
    cv::Mat picture;
    if (looks_like_jpeg(bytes)) picture = decode_jpeg_scaled(bytes, box);
    if (picture.empty()) {
        try {
            picture = cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data())),
                                   cv::IMREAD_COLOR);
        } catch (const cv::Exception& error) {
            throw Undecodable(error.what());
        }
        if (picture.empty()) throw Undecodable("not a picture this application can read");
    }
    const Size size = fit_within({picture.cols, picture.rows}, box);
    cv::Mat small;
    if (size.width == picture.cols && size.height == picture.rows) {
        small = picture;
    } else {
        cv::resize(picture, small, cv::Size(size.width, size.height), 0, 0, cv::INTER_AREA);
    }
    std::vector<unsigned char> encoded;
    if (!cv::imencode(".jpg", small, encoded, {cv::IMWRITE_JPEG_QUALITY, output_quality})) {
        throw std::runtime_error("the small copy could not be encoded");
    }
    return {encoded.begin(), encoded.end()};
}

std::size_t ThumbnailCache::KeyHash::operator()(const Key& key) const {
    std::size_t hash = std::hash<std::string>()(key.path);
    for (const std::int64_t part : {static_cast<std::int64_t>(key.box.width), static_cast<std::int64_t>(key.box.height),
                                    key.modified_ns, key.file_size}) {
        hash ^= std::hash<std::int64_t>()(part) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
    }
    return hash;
}

std::optional<std::string> ThumbnailCache::find(const Key& key) {
    std::lock_guard lock(mutex_);
    const auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
}

void ThumbnailCache::put(const Key& key, std::string bytes) {
    std::lock_guard lock(mutex_);
    if (bytes.size() > budget_) return;
    if (const auto it = index_.find(key); it != index_.end()) {
        bytes_ -= it->second->second.size();
        order_.erase(it->second);
        index_.erase(it);
    }
    bytes_ += bytes.size();
    order_.emplace_front(key, std::move(bytes));
    index_.emplace(key, order_.begin());
    while (bytes_ > budget_) {
        const auto& oldest = order_.back();
        bytes_ -= oldest.second.size();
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

ThumbnailAnswer answer_thumbnail(const std::string& path, Size box, const std::vector<ScopePattern>& scope,
                                 const ScopeRoots& roots, ThumbnailCache& cache) {
    NormalizedPath normalized;
    try {
        normalized = require_in_scope(path, scope, roots, "display");
    } catch (const Refused& refused) {
        return text_answer(403, refused.what());
    }
    struct stat before {};
    if (::stat(normalized.resolved.c_str(), &before) != 0) {
        const int error = errno;
        return text_answer(error == ENOENT || error == ENOTDIR ? 404 : 500, path + ": " + std::strerror(error));
    }
    if (!S_ISREG(before.st_mode)) return text_answer(404, path + ": not a file");
    const ThumbnailCache::Key key{normalized.resolved, box, modified_ns(before), static_cast<std::int64_t>(before.st_size)};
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
    struct stat after {};
    if (::stat(normalized.resolved.c_str(), &after) == 0 && modified_ns(after) == key.modified_ns &&
        after.st_size == before.st_size) {
        cache.put(key, copy);
    }
    return {200, "image/jpeg", std::move(copy)};
}

}  // namespace kartello::host
