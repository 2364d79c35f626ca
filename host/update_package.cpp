/*
 * Extracts an update package held in memory into a folder and picks the program to run from it.
 * Each entry is checked before it is written. Its name goes through safe_entry_name, and for
 * entries made on Unix the stored file kind is checked, so a symbolic link aborts the whole
 * unpack. Files are streamed out in 64 KiB pieces and get their stored rwx bits. The top-level
 * files are collected to choose the setup program, which is then made executable.
 */
#include "host/update_package.hpp"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "host/update_manifest.hpp"
#include "platform/file_system.hpp"

namespace kartello::host {
namespace {

// A Unix entry keeps its file mode in the upper half of its external attributes, with the kind in the bits
// of this mask, as the archive format stores it whatever system reads it.
constexpr unsigned unix_kind_mask = 0170000;
// The kind bits of a symbolic link, compared after masking with unix_kind_mask.
constexpr unsigned unix_link_kind = 0120000;

// Refuses empty, absolute and backslash names, and any '/'-separated part equal to ".."; "a/../b"
// is refused, while "./a" and "a//b" pass.
bool safe_entry_name(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part == "..") return false;
        start = end + 1;
    }
    return true;
}

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string unpack_update(std::string_view zip_bytes, const std::string& dir) {
    zip_error_t error;
    zip_error_init(&error);
    // With 0 as the free flag, libzip does not free the bytes; they belong to the caller and must
    // outlive the archive, which `guard` closes before return.
    zip_source_t* source = zip_source_buffer_create(zip_bytes.data(), zip_bytes.size(), 0, &error);
    if (!source) throw UpdateError("cannot read the update package");
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        // A failed open leaves the source to the caller, so it is freed here; after a successful
        // open the archive owns it.
        zip_source_free(source);
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw UpdateError("the update package is not a ZIP archive: " + text);
    }
    std::unique_ptr<zip_t, int (*)(zip_t*)> guard(archive, zip_close);
    std::vector<std::string> top_level_files;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t info;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &info) != 0 || !(info.valid & ZIP_STAT_NAME))
            throw UpdateError("the update package is damaged");
        const std::string name = info.name;
        if (!safe_entry_name(name)) throw UpdateError("the update package holds an unsafe entry " + name);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &system, &attributes);
        // The upper 16 bits hold the Unix mode, e.g. 0120777 for a link, whose kind bits 0120000
        // match unix_link_kind.
        const unsigned mode = attributes >> 16;
        if (system == ZIP_OPSYS_UNIX && (mode & unix_kind_mask) == unix_link_kind)
            throw UpdateError("the update package holds a link " + name);
        const std::filesystem::path target = std::filesystem::path(dir) / name;
        // Names ending in '/' are folders: they are created but are never counted as top-level
        // files.
        if (name.back() == '/') {
            std::filesystem::create_directories(target);
            continue;
        }
        std::filesystem::create_directories(target.parent_path());
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (!file) throw UpdateError("cannot read " + name + " in the update package");
        std::ofstream out(target, std::ios::binary);
        char buffer[65536];
        zip_int64_t n;
        while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) out.write(buffer, n);
        zip_fclose(file);
        // The last read returns 0 at the end and a negative value on failure, so a negative `n` or
        // a failed stream means the file is incomplete.
        if (n < 0 || !out) throw UpdateError("cannot unpack " + name + " from the update package");
        out.close();
        // Only the nine rwx bits are applied, and only when some are set, so set-id and sticky
        // bits from the archive are dropped.
        if (system == ZIP_OPSYS_UNIX && (mode & 0777)) platform::set_permissions(target.string(), mode & 0777);
        if (name.find('/') == std::string::npos) top_level_files.push_back(name);
    }
    std::string setup;
    // A single top-level file is the setup program whatever its name. Otherwise the first
    // top-level file in archive order whose name starts with "setup" in any case is used, e.g.
    // "Setup-x64" rather than "readme".
    if (top_level_files.size() == 1) {
        setup = top_level_files.front();
    } else {
        const auto it = std::find_if(top_level_files.begin(), top_level_files.end(),
                                     [](const std::string& name) { return lower(name).rfind("setup", 0) == 0; });
        if (it == top_level_files.end()) throw UpdateError("the update package holds no setup program");
        setup = *it;
    }
    const std::string path = (std::filesystem::path(dir) / setup).string();
    platform::set_permissions(path, 0755);
    return path;
}

}  // namespace kartello::host
