/*
 * Copies picture files the user chose into a folder under fresh "import_N.ext" names and pairs
 * each copy's name with the chosen file's name. page_extension both decides whether a source is
 * accepted and picks the copy's extension. copy_pages_into keeps a list of every copy it has made,
 * so any failure deletes them all before the error is thrown and leaves the folder as it was.
 */
#include "host/page_import.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace kartello::host {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string base_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Deleter that drops the GFile reference when its FilePtr goes out of scope, whether the copy
// succeeds or throws.
struct Unref {
    void operator()(GFile* file) const { g_object_unref(file); }
};
using FilePtr = std::unique_ptr<GFile, Unref>;

}  // namespace

std::string page_extension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return "";
    // Goes by the text after the last dot, lower-cased: "Scan.JPEG" gives "jpg", while "notes" (no
    // dot) and "a.gif" give "".
    const std::string ext = lower(name.substr(dot + 1));
    if (ext == "jpg" || ext == "jpeg") return "jpg";
    if (ext == "png") return "png";
    if (ext == "tif" || ext == "tiff") return "tif";
    return "";
}

std::vector<ImportedPage> copy_pages_into(const std::vector<std::string>& sources, const std::string& dir) {
    std::vector<ImportedPage> pages;
    std::vector<FilePtr> made;
    auto undo = [&made] {
        for (const auto& file : made) g_file_delete(file.get(), nullptr, nullptr);
    };
    // N carries over from one source to the next and starts above the last number used, so a later
    // source never retries names an earlier one took.
    int number = 1;
    for (const auto& source : sources) {
        const std::string ext = page_extension(source);
        if (ext.empty()) {
            undo();
            throw std::runtime_error(base_name(source) + " is not a JPEG, PNG or TIFF picture");
        }
        FilePtr from(g_file_new_for_path(source.c_str()));
        for (;; ++number) {
            const std::string name = "import_" + std::to_string(number) + "." + ext;
            FilePtr to(g_file_new_for_path((dir + "/" + name).c_str()));
            GError* error = nullptr;
            // Without G_FILE_COPY_OVERWRITE an existing file is never replaced: its name is taken, try the next.
            if (g_file_copy(from.get(), to.get(), G_FILE_COPY_NONE, nullptr, nullptr, nullptr, &error)) {
                pages.push_back({name, base_name(source)});
                made.push_back(std::move(to));
                ++number;
                break;
            }
            // Only "exists" moves on to the next number; any other copy failure, such as an
            // unreadable source, ends the whole import.
            const bool taken = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_EXISTS);
            const std::string why = error->message;
            g_error_free(error);
            if (!taken) {
                undo();
                throw std::runtime_error("cannot import " + base_name(source) + ": " + why);
            }
        }
    }
    return pages;
}

}  // namespace kartello::host
