#include "host/software_renderer.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace kartello::host {

bool is_software_renderer(std::string_view renderer) {
    std::string lower(renderer);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // "LLVM" alone is no sign: hardware drivers built on it name it too ("radeonsi, ..., LLVM 15.0.6").
    static constexpr std::array<std::string_view, 4> software{"llvmpipe", "softpipe", "software rasterizer", "swrast"};
    return std::any_of(software.begin(), software.end(),
                       [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

}  // namespace kartello::host
