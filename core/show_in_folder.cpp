#include "show_in_folder.hpp"

#include <stdexcept>

#include "command_error.hpp"
#include "platform/file_manager.hpp"

namespace kartello::core {

void show_in_folder(const std::string& path) {
    try {
        platform::show_item_in_file_manager(path);  // the path travels exactly as received
    } catch (const std::runtime_error& e) {
        throw CommandError(e.what());
    }
}

}  // namespace kartello::core
