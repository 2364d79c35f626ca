// Runs the edit commands on arbitrary file contents, inside a private temporary folder only:
// the header probe, the decoders and the writing path must reject or succeed cleanly, never crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/image_edit.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path& work_dir() {
    static const fs::path dir = [] {
        std::string templ = (fs::temp_directory_path() / "kartello-edit-fuzz-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        return fs::path(templ);
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static const char* const extensions[] = {".jpg", ".png", ".bmp", ".tiff", ".webp", ".ppm"};
    const std::string ext = extensions[data[0] % 6];
    const unsigned op = data[1] % 3;
    const fs::path file = work_dir() / ("card" + ext);
    const fs::path out = work_dir() / "out.png";
    {
        std::ofstream f(file, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data + 2), static_cast<std::streamsize>(size - 2));
    }
    std::ostringstream printed;
    try {
        switch (op) {
            case 0: kartello::core::rotate_image(file.string(), 90, printed); break;
            case 1: kartello::core::add_border_image(file.string(), 3, printed); break;
            default: kartello::core::crop_image(file.string(), out.string(), 1, 1, 8, 8, 2, printed); break;
        }
    } catch (const std::exception&) {
        // A rejection: fine.
    }
    return 0;
}
