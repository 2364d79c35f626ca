#pragma once
// The page path pattern of `scanline --scan` ("DIR/scan_{}.jpg") and how page numbers are chosen.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kartello::tools {

class PagePattern {
public:
    // The "{}" that counts is the one in the file name (the last path component); none there is invalid.
    static std::optional<PagePattern> parse(std::string_view pattern);

    // The pattern as given with "{}" replaced by the number.
    std::string path_for(unsigned long number) const;
    // The folder the pages go to ("." for a bare file name).
    const std::string& directory() const { return directory_; }
    // The page number carried by a file name of this pattern, none for any other name.
    std::optional<unsigned long> number_of(std::string_view file_name) const;
    // The first number above every page of this pattern among the names, so a later scan into the same
    // folder never lands on an earlier page; 1 in a folder without such pages.
    unsigned long first_free_number(const std::vector<std::string>& file_names) const;

private:
    std::string head_;  // everything before "{}"
    std::string tail_;  // everything after "{}"
    std::string directory_;
    std::string name_prefix_;  // the part of the file name before "{}"
};

}  // namespace kartello::tools
