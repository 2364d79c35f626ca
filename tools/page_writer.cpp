#include "tools/page_writer.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "platform/folder.hpp"
#include "platform/safe_write.hpp"

namespace kartello::tools {

std::string write_page(const PagePattern& pattern, unsigned long& number, const std::vector<std::uint8_t>& bytes) {
    // Written once; only its name is tried against the numbers already taken.
    platform::StagedFile staged(pattern.directory(),
                                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                pattern.path_for(number));
    for (;; ++number) {
        const std::string target = pattern.path_for(number);
        if (staged.place_new(target)) {
            ++number;
            return target;
        }
    }
}

std::vector<std::string> list_folder(const std::string& directory) {
    std::vector<std::string> names;
    try {
        for (auto& entry : platform::Folder(directory).entries()) names.push_back(std::move(entry.name));
    } catch (const platform::FileError&) {
        // A folder that cannot be read holds no pages to number after.
    }
    return names;
}

void set_page_density(std::vector<std::uint8_t>& jpeg, std::uint16_t dots_per_inch) {
    // SOI, then APP0: length (2), "JFIF\0" (5), version (2), units (1), Xdensity (2), Ydensity (2).
    static constexpr std::uint8_t kJfif[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
    if (dots_per_inch == 0 || jpeg.size() < 20 || !std::equal(std::begin(kJfif), std::end(kJfif), jpeg.begin())) return;
    jpeg[13] = 1;  // dots per inch
    for (const std::size_t at : {std::size_t{14}, std::size_t{16}}) {
        jpeg[at] = static_cast<std::uint8_t>(dots_per_inch >> 8);
        jpeg[at + 1] = static_cast<std::uint8_t>(dots_per_inch & 0xFF);
    }
}

}  // namespace kartello::tools
