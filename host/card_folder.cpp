/*
 * Lists one folder's entries in a single pass and keeps those whose names pass the card-name rule
 * and that are not folders. Each kept entry records its name, modified time in milliseconds and
 * size, and the result is sorted by name. A link counts only when the caller's check on its full
 * path allows it and its target's status can be read. A platform::FileError raised anywhere while
 * listing becomes a std::runtime_error that names the folder.
 */
#include "host/card_folder.hpp"

#include <algorithm>
#include <stdexcept>

#include "host/card_names.hpp"
#include "platform/folder.hpp"

namespace kartello::host {

std::vector<CardFile> list_card_files(const std::string& dir,
                                      const std::function<bool(const std::string&)>& link_usable) {
    std::vector<CardFile> files;
    try {
        platform::Folder folder(dir);
        for (const auto& entry : folder.entries()) {
            const std::string& name = entry.name;
            if (!is_card_file_name(name)) continue;
            auto status = folder.status(name, platform::Links::NotFollowed);
            // An entry whose status cannot be read is skipped rather than failing the whole
            // listing.
            if (!status || status->kind == platform::FileKind::Directory) continue;
            if (status->kind == platform::FileKind::Link) {
                // Shown as what it leads to, when that may be shown at all.
                if (!link_usable(dir + "/" + name) || !(status = folder.status(name, platform::Links::Follow)))
                    continue;
            }
            files.push_back({name, status->modified.ms(), status->size});
        }
    } catch (const platform::FileError& error) {
        throw std::runtime_error("cannot list " + dir + ": " + error.what());
    }
    std::sort(files.begin(), files.end(), [](const CardFile& a, const CardFile& b) { return a.name < b.name; });
    return files;
}

}  // namespace kartello::host
