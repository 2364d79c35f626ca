/*
 * Builds a FileError whose text is strerror's reason for the errno value.
 */
#include "platform/file_error.hpp"

#include <cstring>

namespace kartello::platform {

FileError::FileError(int error) : FileError(error, std::strerror(error)) {}

}  // namespace kartello::platform
