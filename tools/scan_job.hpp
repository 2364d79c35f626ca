#pragma once
// One run of `scanline`: set the device up for colour pages at the chosen resolution (300 dpi unless the user
// chose another for this scanner) on the paper path it offers, then scan page after page, saving each as a JPEG
// that states the resolution the device used, and reporting it as soon as it is on disk.
#include <csignal>
#include <functional>
#include <string>

#include "tools/page_pattern.hpp"
#include "tools/sane_device.hpp"

namespace kartello::tools {

enum class ScanOutcome { Done, FeederEmpty, Cancelled };

struct ScanJob {
    SaneDevice& device;
    PagePattern pattern;
    // Set (from a signal handler) to stop: the scan is cancelled and no partial page is written.
    const volatile std::sig_atomic_t& stop;
    // Called with each saved page's path, right after it is on disk.
    std::function<void(const std::string&)> page_saved;
    // Called with short notes on the settings used.
    std::function<void(const std::string&)> note;
    // Dots per inch to ask for; the device's nearest is used when it cannot do exactly that.
    double resolution = 300;
};

// Throws SaneError or std::runtime_error when the scan fails; pages saved until then were reported.
ScanOutcome run_scan(const ScanJob& job);

}  // namespace kartello::tools
