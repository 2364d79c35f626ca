#include "core/card_outline.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "platform/utf8_path.hpp"

namespace kartello::core {
namespace {

// A few scan sessions' worth of cards; the oldest are forgotten first.
constexpr std::size_t kMaxNoted = 4096;

// Who a file is, as far as every system tells it alike: its size and its last change.
struct FileStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified{};

    bool operator==(const FileStamp&) const = default;
};

// The book's key for a path: the same file named with "/" or "\\", or with "." and "..", is one entry.
std::string key_of(const std::string& path) {
    return platform::utf8_from_path(platform::path_from_utf8(path).lexically_normal().make_preferred());
}

// The stamp of a regular file; nothing for anything else or a file that cannot be examined.
std::optional<FileStamp> stamp_of(const std::string& path) {
    std::error_code kind_error, size_error, time_error;
    const std::filesystem::path file = platform::path_from_utf8(path);
    if (!std::filesystem::is_regular_file(file, kind_error)) return std::nullopt;
    FileStamp stamp;
    stamp.size = std::filesystem::file_size(file, size_error);
    stamp.modified = std::filesystem::last_write_time(file, time_error);
    if (size_error || time_error) return std::nullopt;
    return stamp;
}

struct Noted {
    PageOutline outline;
    FileStamp file;
    std::uint64_t serial;  // when it was noted, to tell a renewed entry from the one in `order`
};

struct Book {
    std::mutex lock;
    std::unordered_map<std::string, Noted> entries;
    std::deque<std::pair<std::string, std::uint64_t>> order;  // oldest first
    std::uint64_t serial = 0;
};

Book& book() {
    static Book instance;
    return instance;
}

}  // namespace

void note_card_outline(const std::string& written, const PageOutline& outline) {
    const std::string path = key_of(written);
    const auto status = stamp_of(path);
    Book& b = book();
    const std::lock_guard guard(b.lock);
    if (!status) {
        b.entries.erase(path);
        return;
    }
    const std::uint64_t serial = ++b.serial;
    b.entries.insert_or_assign(path, Noted{outline, *status, serial});
    b.order.emplace_back(path, serial);
    while (b.order.size() > kMaxNoted) {
        const auto& [oldest, when] = b.order.front();
        const auto found = b.entries.find(oldest);
        if (found != b.entries.end() && found->second.serial == when) b.entries.erase(found);
        b.order.pop_front();
    }
}

std::optional<PageOutline> card_outline(const std::string& written) {
    const std::string path = key_of(written);
    const auto status = stamp_of(path);
    Book& b = book();
    const std::lock_guard guard(b.lock);
    const auto found = b.entries.find(path);
    if (found == b.entries.end() || !status || !(found->second.file == *status)) return std::nullopt;
    return found->second.outline;
}

}  // namespace kartello::core
