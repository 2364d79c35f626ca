#include "tools/page_writer.hpp"

#include <dirent.h>

#include <string_view>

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
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

}  // namespace kartello::tools
