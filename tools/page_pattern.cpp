/*
 * Parses a page path pattern around its "{}" marker and maps page numbers to paths and back. parse
 * splits the pattern into the text before and after the marker, the file-name part before it, and
 * the directory. path_for fills in a number, number_of reads a number back from a bare file name,
 * and first_free_number uses number_of over a directory listing.
 */
#include "tools/page_pattern.hpp"

#include <algorithm>
#include <charconv>

namespace kartello::tools {

std::optional<PagePattern> PagePattern::parse(std::string_view pattern) {
    const size_t slash = pattern.rfind('/');
    const size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
    const size_t marker = pattern.rfind("{}");
    // The last "{}" is used, and it must lie in the file name: "scan_{}/page.jpg" is rejected.
    if (marker == std::string_view::npos || marker < name_start) return std::nullopt;
    PagePattern p;
    p.head_ = std::string(pattern.substr(0, marker));
    p.tail_ = std::string(pattern.substr(marker + 2));
    p.name_prefix_ = std::string(pattern.substr(name_start, marker - name_start));
    // "/scan_{}.jpg" goes to "/", and "scan_{}.jpg" goes to the current folder.
    if (slash == std::string_view::npos) p.directory_ = ".";
    else if (slash == 0) p.directory_ = "/";
    else p.directory_ = std::string(pattern.substr(0, slash));
    return p;
}

std::string PagePattern::path_for(unsigned long number) const {
    std::string path = head_;
    path.append(std::to_string(number)).append(tail_);
    return path;
}

std::optional<unsigned long> PagePattern::number_of(std::string_view name) const {
    // The strict comparison requires at least one digit, so "scan_.jpg" is rejected.
    if (name.size() <= name_prefix_.size() + tail_.size()) return std::nullopt;
    if (name.substr(0, name_prefix_.size()) != name_prefix_) return std::nullopt;
    if (name.substr(name.size() - tail_.size()) != tail_) return std::nullopt;
    const std::string_view digits = name.substr(name_prefix_.size(), name.size() - name_prefix_.size() - tail_.size());
    // Only plain digits pass, so signs and spaces are refused; from_chars also fails on values too
    // large for unsigned long.
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    unsigned long value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

unsigned long PagePattern::first_free_number(const std::vector<std::string>& file_names) const {
    unsigned long highest = 0;
    for (const auto& name : file_names)
        if (auto n = number_of(name)) highest = std::max(highest, *n);
    // Example: "scan_3.jpg", "scan_10.jpg" and "notes.txt" give 11; gaps below the highest number
    // are never reused.
    return highest + 1;
}

}  // namespace kartello::tools
