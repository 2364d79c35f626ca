#pragma once
// Small copies of pictures on disk for the window's folder view: "asset://localhost/<encoded path>?thumb=WxH"
// answers the file, within the display scope, decoded near the box's size (JPEG files are scaled while they are
// decoded), fitted into the box and encoded as a small JPEG. Copies are kept only in memory, keyed by the file's
// modification time and size as well, so a file changed on disk gives a fresh copy.
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "facts/facts.hpp"
#include "host/path_scope.hpp"

namespace kartello::host {

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size& other) const { return width == other.width && height == other.height; }
};

// The largest box a request may ask for, in pixels per side.
constexpr int max_thumbnail_side = facts::kThumbnailMaxSide;

// The box of a "thumb=WxH" query (other parameters are ignored); none when the query asks for no small copy.
// Throws std::invalid_argument when the query asks for one with a malformed or out-of-range box.
std::optional<Size> thumbnail_box(const std::string& query);

// The size of a picture of `source` size fitted into `box` without cropping, keeping its proportions; never
// larger than the source, never less than one pixel a side.
Size fit_within(Size source, Size box);

// The eighths (1..8) to decode a JPEG of `source` size at, so that the decoded picture is the smallest
// one still at least as large as its fit into `box`.
int jpeg_scale_eighths(Size source, Size box);

// A small copy that could not be made because the file's data is damaged or not a picture.
class Undecodable : public std::runtime_error {
public:
    explicit Undecodable(const std::string& why) : std::runtime_error(why) {}
};

// A small JPEG of the picture at `path` fitted into `box`. Throws Undecodable for damaged or unknown data,
// std::runtime_error when the file cannot be read.
std::string make_thumbnail(const std::string& path, Size box);

// Recently made copies, least recently used dropped first once their bytes pass the budget. Thread-safe.
class ThumbnailCache {
public:
    explicit ThumbnailCache(std::size_t budget_bytes) : budget_(budget_bytes) {}

    struct Key {
        std::string path;
        Size box;
        std::int64_t modified_ns = 0;
        std::int64_t file_size = 0;
        bool operator==(const Key& other) const {
            return path == other.path && box == other.box && modified_ns == other.modified_ns &&
                   file_size == other.file_size;
        }
    };

    std::optional<std::string> find(const Key& key);
    void put(const Key& key, std::string bytes);
    std::size_t bytes() const;
    std::size_t entries() const;

private:
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    using Entry = std::pair<Key, std::string>;
    mutable std::mutex mutex_;
    std::size_t budget_;
    std::size_t bytes_ = 0;
    std::list<Entry> order_;  // most recently used first
    std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> index_;
};

// One answer of the scheme: an HTTP status with its body.
struct ThumbnailAnswer {
    int status = 200;
    std::string content_type;
    std::string body;
};

// Answers a small-copy request for `path` (as named in the address) with the query's box: 200 with a JPEG,
// 400 for a malformed box, 403 outside `scope`, 404 for a missing file, 415 for data that is not a picture,
// 500 otherwise. Runs on a worker thread.
ThumbnailAnswer answer_thumbnail(const std::string& path, Size box, const std::vector<ScopePattern>& scope,
                                 const ScopeRoots& roots, ThumbnailCache& cache);

}  // namespace kartello::host
