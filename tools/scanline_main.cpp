// scanline --scan DIR/scan_{}.jpg --device ID: scans what the device offers and prints
// "Saving page as PATH" for each page the moment it is on disk. The resolution is the one the user chose for
// this scanner in "kartello.conf" (300 dpi when none).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "platform/file_status.hpp"
#include "platform/safe_write.hpp"
#include "platform/stop_signals.hpp"
#include "tools/page_pattern.hpp"
#include "tools/sane_device.hpp"
#include "tools/scan_job.hpp"
#include "tools/scanner_settings.hpp"

namespace kt = kartello::tools;

namespace {

// Time a driver gets to give up its scan after a stop request; a driver stuck in a call never returns,
// and the process must end all the same.
constexpr unsigned kStopGraceSeconds = 10;

struct Arguments {
    std::string pattern;
    std::string device;
};

std::optional<Arguments> parse_arguments(int argc, char** argv) {
    Arguments args;
    bool have_pattern = false, have_device = false;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        if (flag == "--scan" && !have_pattern) {
            args.pattern = argv[++i];
            have_pattern = true;
        } else if (flag == "--device" && !have_device) {
            args.device = argv[++i];
            have_device = true;
        } else {
            return std::nullopt;
        }
    }
    if (!have_pattern || !have_device || args.device.empty()) return std::nullopt;
    return args;
}

bool is_directory(const std::string& path) {
    const auto status = kartello::platform::file_status(path, kartello::platform::Links::Follow);
    return status && status->kind == kartello::platform::FileKind::Directory;
}

int fail(const std::string& message, int code = 1) {
    std::fprintf(stderr, "scanline: %s\n", message.c_str());
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    const auto args = parse_arguments(argc, argv);
    if (!args) return fail("usage: scanline --scan DIR/scan_{}.jpg --device ID", 2);
    const auto pattern = kt::PagePattern::parse(args->pattern);
    if (!pattern) return fail("the page pattern must contain \"{}\" in its file name: " + args->pattern, 2);
    if (!is_directory(pattern->directory())) return fail("the folder " + pattern->directory() + " does not exist", 2);
    // Pages of an earlier scan that was killed while it wrote them left their temporaries here.
    kartello::platform::remove_stale_temporaries(pattern->directory());

    // The first SIGTERM or SIGINT cancels the scan cleanly; a second one ends the process at once.
    const volatile std::sig_atomic_t& stop_requested = kartello::platform::watch_stop_requests(kStopGraceSeconds);
    try {
        kt::SaneLibrary sane;
        kt::SaneDevice device(args->device);
        const kt::ScanJob job{device,
                              *pattern,
                              stop_requested,
                              [](const std::string& path) {
                                  std::printf("Saving page as %s\n", path.c_str());
                                  std::fflush(stdout);
                              },
                              [](const std::string& note) { std::fprintf(stderr, "scanline: %s\n", note.c_str()); },
                              kt::chosen_resolution(args->device)};
        switch (kt::run_scan(job)) {
            case kt::ScanOutcome::Done: return 0;
            case kt::ScanOutcome::FeederEmpty: return fail("no page scanned: there is no paper in the feeder");
            case kt::ScanOutcome::Cancelled: return fail("scan cancelled", 128 + SIGTERM);
        }
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return 0;
}
