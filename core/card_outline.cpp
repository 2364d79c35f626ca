#include "core/card_outline.hpp"

#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/file_status.hpp"

namespace kartello::core {
namespace {

// A few scan sessions' worth of cards; the oldest are forgotten first.
constexpr std::size_t kMaxNoted = 4096;

struct Noted {
    PageOutline outline;
    platform::FileStatus file;
    std::uint64_t serial;  // when it was noted, to tell a renewed entry from the one in `order`
};

bool same_file(const platform::FileStatus& a, const platform::FileStatus& b) {
    return a.size == b.size && a.modified.ns() == b.modified.ns() && a.inode == b.inode && a.device == b.device;
}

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

void note_card_outline(const std::string& path, const PageOutline& outline) {
    const auto status = platform::file_status(path, platform::Links::Follow);
    Book& b = book();
    const std::lock_guard guard(b.lock);
    if (!status || status->kind != platform::FileKind::Regular) {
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

std::optional<PageOutline> card_outline(const std::string& path) {
    const auto status = platform::file_status(path, platform::Links::Follow);
    Book& b = book();
    const std::lock_guard guard(b.lock);
    const auto found = b.entries.find(path);
    if (found == b.entries.end() || !status || !same_file(found->second.file, *status)) return std::nullopt;
    return found->second.outline;
}

}  // namespace kartello::core
