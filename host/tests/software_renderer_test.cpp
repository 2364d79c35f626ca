#include "host/software_renderer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kartello::host {
namespace {

struct Case {
    std::string renderer;
    bool software;
};

class SoftwareRendererTest : public testing::TestWithParam<Case> {};

TEST_P(SoftwareRendererTest, TellsCpuRasterisersFromGpus) {
    EXPECT_EQ(is_software_renderer(GetParam().renderer), GetParam().software) << GetParam().renderer;
}

INSTANTIATE_TEST_SUITE_P(
    Renderers, SoftwareRendererTest,
    testing::Values(Case{"llvmpipe (LLVM 15.0.6, 256 bits)", true}, Case{"softpipe", true},
                    Case{"Software Rasterizer", true}, Case{"Mesa DRI swrast", true},
                    Case{"LLVMPIPE (LLVM 19.1.7, 256 bits)", true},
                    // Hardware drivers that mention LLVM or "soft" elsewhere in their names.
                    Case{"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
                    Case{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
                    Case{"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
                    Case{"", false}));

}  // namespace
}  // namespace kartello::host
