#pragma once
// Pages brought in from files the user chose: each is copied into the scratch folder under a name of its own, so
// that the core commands, which reach only the library, can cut it like a scanned page.
#include <string>
#include <vector>

namespace kartello::host {

// The extension a chosen page is copied under ("jpg", "png" or "tif"), or "" for a file that is not a page
// picture the finders read.
std::string page_extension(const std::string& name);

struct ImportedPage {
    std::string name;      // the copy's name in the scratch folder, e.g. "import_3.jpg"
    std::string original;  // the chosen file's name, for the user
};

// Copies each source into `dir` as "import_N.ext" with the first N whose name is free (never replacing a file),
// in the order given. A source that is not a page picture, or cannot be read, fails the whole import: the copies
// made so far are removed, and the text says which file and why.
std::vector<ImportedPage> copy_pages_into(const std::vector<std::string>& sources, const std::string& dir);

}  // namespace kartello::host
