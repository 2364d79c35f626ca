/*
 * Tests is_software_renderer, which tells from a graphics renderer name whether drawing runs on
 * the CPU rather than on a graphics card.
 */
#include "host/software_renderer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kartello::host {
namespace {

TEST(SoftwareRenderer, TellsCpuRasterisersFromGpus) {
    struct Case {
        std::string renderer;
        bool software;
    };
    const std::vector<Case> cases{
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"LLVMPIPE (LLVM 19.1.7, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa DRI swrast", true},
        // Hardware drivers that name LLVM elsewhere in their strings.
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
}

}  // namespace
}  // namespace kartello::host
