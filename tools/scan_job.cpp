#include "tools/scan_job.hpp"

#include <array>
#include <cstdint>
#include <sstream>
#include <vector>

#include "tools/option_choice.hpp"
#include "tools/page_assembler.hpp"
#include "tools/page_jpeg.hpp"
#include "tools/page_writer.hpp"

namespace kartello::tools {
namespace {

constexpr int kJpegQuality = 92;

// Settings are best effort: a device that lacks an option keeps its default, and what it really uses is
// read back afterwards, since drivers round or refuse values.
struct Setup {
    bool feeder = false;
    std::uint16_t dots_per_inch = 0;  // what the device says it scans at; 0 when it does not say
};

Setup configure(SaneDevice& device, double resolution, const std::function<void(const std::string&)>& note) {
    const PaperPath path = choose_paper_path(device.option_facts());
    if (path.source) device.set_string(SANE_NAME_SCAN_SOURCE, *path.source);
    const bool adf_mode_set = path.adf_mode && device.set_string("adf-mode", *path.adf_mode);
    if (path.duplex_switch) device.set_bool("duplex", true);

    if (const auto colour = choose_colour_mode(device.string_list(SANE_NAME_SCAN_MODE)))
        device.set_string(SANE_NAME_SCAN_MODE, *colour);
    if (const auto choices = device.resolution_choices())
        device.set_number(SANE_NAME_SCAN_RESOLUTION, choose_resolution(*choices, resolution));

    // Feed sheet after sheet only when the device really is on its feeder now: a glass scanned "until the
    // feeder is empty" would never end.
    const auto source = device.get_string(SANE_NAME_SCAN_SOURCE);
    const bool feeder = source ? names_feeder(*source) : adf_mode_set;

    std::ostringstream used;
    used << "scanning";
    if (const auto mode = device.get_string(SANE_NAME_SCAN_MODE)) used << " in " << *mode;
    Setup setup{feeder, {}};
    if (const auto dpi = device.get_number(SANE_NAME_SCAN_RESOLUTION)) {
        used << " at " << *dpi << " dpi";
        if (*dpi >= 1 && *dpi <= 65535) setup.dots_per_inch = static_cast<std::uint16_t>(*dpi + 0.5);
    }
    if (source) used << " from " << *source;
    if (note) note(used.str());
    return setup;
}

FrameFormat frame_format(SANE_Frame frame) {
    switch (frame) {
        case SANE_FRAME_GRAY: return FrameFormat::Gray;
        case SANE_FRAME_RGB: return FrameFormat::Rgb;
        case SANE_FRAME_RED: return FrameFormat::Red;
        case SANE_FRAME_GREEN: return FrameFormat::Green;
        case SANE_FRAME_BLUE: return FrameFormat::Blue;
    }
    throw std::runtime_error("the scanner sent an unknown kind of frame");
}

// Cancels the device's current page on every way out of a page.
struct CancelOnExit {
    SANE_Handle handle;
    ~CancelOnExit() { sane_cancel(handle); }
};

enum class PageResult { Saved, NoPaper, Cancelled };

PageResult scan_page(const ScanJob& job, std::uint16_t dots_per_inch, unsigned long& number) {
    const SANE_Handle h = job.device.handle();
    PageAssembler page;
    std::vector<std::uint8_t> buffer(256 * 1024);
    bool first_frame = true;
    while (!page.complete()) {
        if (job.stop) return PageResult::Cancelled;
        const SANE_Status started = sane_start(h);
        if (started == SANE_STATUS_NO_DOCS && first_frame) return PageResult::NoPaper;
        if (started == SANE_STATUS_CANCELLED) return PageResult::Cancelled;
        if (started != SANE_STATUS_GOOD) throw SaneError("the scan failed", started);
        first_frame = false;

        SANE_Parameters p{};
        const SANE_Status got = sane_get_parameters(h, &p);
        if (got != SANE_STATUS_GOOD) throw SaneError("the scanner did not describe the page", got);
        page.begin_frame(
            {frame_format(p.format), p.depth, p.pixels_per_line, p.bytes_per_line, p.lines, p.last_frame == SANE_TRUE});
        for (;;) {
            if (job.stop) return PageResult::Cancelled;
            SANE_Int length = 0;
            const SANE_Status read = sane_read(h, buffer.data(), static_cast<SANE_Int>(buffer.size()), &length);
            if (read == SANE_STATUS_EOF) break;
            if (read == SANE_STATUS_CANCELLED) return PageResult::Cancelled;
            if (read != SANE_STATUS_GOOD) throw SaneError("the scan stopped", read);
            page.add_data(buffer.data(), static_cast<size_t>(length));
        }
        page.end_frame();
    }

    std::vector<std::uint8_t> jpeg = encode_page_jpeg(page.image(), kJpegQuality);
    // The resolution travels with the page, and from it into every card cut from it.
    set_page_density(jpeg, dots_per_inch);
    job.page_saved(write_page(job.pattern, number, jpeg));
    return PageResult::Saved;
}

}  // namespace

ScanOutcome run_scan(const ScanJob& job) {
    const Setup setup = configure(job.device, job.resolution, job.note);
    unsigned long number = job.pattern.first_free_number(list_folder(job.pattern.directory()));
    CancelOnExit cancel{job.device.handle()};
    for (int pages = 0;; ++pages) {
        switch (scan_page(job, setup.dots_per_inch, number)) {
            case PageResult::Cancelled: return ScanOutcome::Cancelled;
            case PageResult::NoPaper: return pages == 0 ? ScanOutcome::FeederEmpty : ScanOutcome::Done;
            case PageResult::Saved: break;
        }
        if (!setup.feeder) return ScanOutcome::Done;
    }
}

}  // namespace kartello::tools
