#include "tools/page_writer.hpp"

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

}  // namespace kartello::tools
