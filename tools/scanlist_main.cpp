// scanlist --list: one line per scanner SANE can reach (network scanners included) on stdout, and
// nothing else there; problems go to stderr.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "tools/device_line.hpp"
#include "tools/option_choice.hpp"
#include "tools/sane_device.hpp"

namespace kt = kartello::tools;

namespace {

bool contains(const char* text, const char* word) { return text && strcasestr(text, word); }

kt::DeviceSummary summarise(const SANE_Device& device) {
    kt::DeviceSummary summary;
    summary.id = device.name ? device.name : "";
    summary.name = kt::display_name(device.vendor ? device.vendor : "", device.model ? device.model : "");
    try {
        kt::SaneDevice open(summary.id);
        const kt::Capabilities caps = kt::detect_capabilities(open.option_facts());
        summary.is_feeder = caps.is_feeder;
        summary.is_duplex = caps.is_duplex;
    } catch (const std::exception& e) {
        // A scanner in use elsewhere still belongs in the list; its kind then comes from its description.
        std::fprintf(stderr, "scanlist: %s; listing it from its description\n", e.what());
        summary.is_feeder = contains(device.type, "sheetfed") || contains(device.type, "feeder");
    }
    return summary;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--list") != 0) {
        std::fprintf(stderr, "usage: scanlist --list\n");
        return 2;
    }
    try {
        kt::SaneLibrary sane;
        const SANE_Device** devices = nullptr;
        const SANE_Status status = sane_get_devices(&devices, SANE_FALSE);
        if (status != SANE_STATUS_GOOD) throw kt::SaneError("cannot list scanners", status);
        for (const SANE_Device** d = devices; d && *d; ++d) {
            const kt::DeviceSummary summary = summarise(**d);
            if (summary.id.empty()) continue;
            std::printf("%s\n", kt::format_device_line(summary).c_str());
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scanlist: %s\n", e.what());
        return 1;
    }
    return 0;
}
