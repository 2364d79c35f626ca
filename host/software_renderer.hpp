#pragma once
// Whether an OpenGL renderer string names a rasteriser that runs on the CPU (Mesa's llvmpipe and softpipe, and
// the like). On such a renderer the web view's accelerated compositing only adds work and memory: every layer and
// picture becomes a texture in the process's own memory, drawn by the CPU all the same.
#include <string_view>

namespace kartello::host {

bool is_software_renderer(std::string_view renderer);

}  // namespace kartello::host
