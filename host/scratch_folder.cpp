/*
 * Joins the library root with the scratch folder's name and hands each job to the platform
 * helpers; prepare also reports a replaced link on standard error before answering true.
 */
#include "host/scratch_folder.hpp"

#include <iostream>

#include "platform/own_folder.hpp"

namespace kartello::host {

bool prepare_scratch_folder(const std::string& root) {
    const std::string scratch = root + "/" + scratch_folder_name;
    const bool replaced = platform::make_real_folder(scratch);
    if (replaced) std::cerr << "kartello: " << scratch << " was a link; it is now a folder of its own\n";
    return replaced;
}

std::size_t clear_scratch_folder(const std::string& root) {
    return platform::remove_files_in(root + "/" + scratch_folder_name);
}

}  // namespace kartello::host
