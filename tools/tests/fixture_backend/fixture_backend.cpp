// A SANE backend that serves fixture pages, so the scanner tools are tested through the real libsane:
// flatbeds, feeders and duplex feeders whose pages are known images, empty feeders and paper jams.
// Loaded by SANE's dll backend as libsane-kartellofixture.so.1.
#include <sane/sane.h>
#include <sane/saneopts.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/reference/cv_files.hpp"
#include <opencv2/imgproc.hpp>

#include "tools/tests/fixture_backend/fixture_config.hpp"

namespace fx = kartello::tools::fixture;

namespace {

// A SANE word list whose first element is the count: it offers 100, 200, 300 and 600 dpi.
constexpr SANE_Int kResolutionList[] = {4, 100, 200, 300, 600};
// A range of 50 to 1200 dpi in FIXED units; quant 0 allows any value between the bounds.
constexpr SANE_Range kFixedResolutionRange{SANE_FIX(50), SANE_FIX(1200), 0};

// Option indices as the frontend sees them. kOptTotal is the count reported through option 0, and
// it bounds the descriptor lookups.
enum Option { kOptCount, kOptMode, kOptSource, kOptResolution, kOptTotal };

// The descriptors and the SANE_Device entry hold raw pointers into config strings and into
// mode_list and source_list, so these must not change after build_options. Each Device sits behind
// a unique_ptr, so it does not move when the devices vector grows.
struct Device {
    fx::DeviceConfig config;
    SANE_Device sane{};
    std::vector<const char*> source_list, mode_list;
    SANE_Option_Descriptor options[kOptTotal]{};
    std::string mode, source;
    // Holds a plain integer for an INT option and a SANE_FIX value for a FIXED one.
    SANE_Word resolution = 150;

    // Scan state of the open device.
    bool open = false;
    int sheets_served = 0;  // pages delivered from the feeder in this session
    // Atomic because SANE lets sane_cancel be called from another thread or a signal handler while
    // a read is under way.
    std::atomic<bool> cancelled{false};
    bool scanning = false;
    cv::Mat page;   // RGB or GRAY, 8 or 16 bit
    int frame = 0;  // 0 for RGB/GRAY; 0..2 for red, green, blue
    // frame_bytes holds the current frame's rows packed without padding, and offset is how much of
    // it read has handed out.
    std::vector<uint8_t> frame_bytes;
    size_t offset = 0;
    int bytes_per_line = 0;
};

// Filled by init and emptied by exit. device_list is the null-terminated array given to
// get_devices, and it points into each device's sane entry.
std::vector<std::unique_ptr<Device>> devices;
std::vector<const SANE_Device*> device_list;

// Without configured modes a page is always colour; otherwise any mode name lacking "Gray" counts
// as colour.
bool colour_mode(const Device& d) { return d.config.modes.empty() || d.mode.find("Gray") == std::string::npos; }
bool duplex_source(const std::string& s) { return s.find("Duplex") != std::string::npos; }
// Every duplex source also counts as a feeder source.
bool feeder_source(const std::string& s) { return s.find("ADF") != std::string::npos || duplex_source(s); }

void build_options(Device& d) {
    auto& count = d.options[kOptCount];
    count.name = "";
    count.title = SANE_TITLE_NUM_OPTIONS;
    count.type = SANE_TYPE_INT;
    count.size = sizeof(SANE_Word);
    // Option 0 is read-only and holds the option count, as SANE requires.
    count.cap = SANE_CAP_SOFT_DETECT;

    for (const auto& m : d.config.modes) d.mode_list.push_back(m.c_str());
    // The terminating null is what makes these vectors SANE string lists.
    d.mode_list.push_back(nullptr);
    for (const auto& s : d.config.sources) d.source_list.push_back(s.c_str());
    d.source_list.push_back(nullptr);
    d.mode = d.config.modes.empty() ? "" : d.config.modes.back();  // drivers rarely start in colour
    d.source = d.config.sources.empty() ? "" : d.config.sources.front();

    auto string_option = [](SANE_Option_Descriptor& o, const char* name, const std::vector<const char*>& list) {
        o.name = name;
        o.title = name;
        o.desc = name;
        o.type = SANE_TYPE_STRING;
        // The size counts the terminating zero of the longest entry, with at least 1 byte, e.g.
        // "ADF Duplex" needs 11.
        size_t longest = 1;
        for (const char* s : list)
            if (s) longest = std::max(longest, std::strlen(s) + 1);
        o.size = static_cast<SANE_Int>(longest);
        o.constraint_type = SANE_CONSTRAINT_STRING_LIST;
        o.constraint.string_list = list.data();
        // The list includes its terminating null, so one configured entry already makes the option
        // active. Only an empty configuration leaves it inactive.
        o.cap = list.size() > 1 ? SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT : SANE_CAP_INACTIVE;
    };
    string_option(d.options[kOptMode], SANE_NAME_SCAN_MODE, d.mode_list);
    string_option(d.options[kOptSource], SANE_NAME_SCAN_SOURCE, d.source_list);
    // A source that is reported but not settable keeps detect-only capability. get_string can read
    // it, while the tools' settable check refuses it.
    if (!d.config.source_settable && !d.config.sources.empty()) d.options[kOptSource].cap = SANE_CAP_SOFT_DETECT;

    auto& res = d.options[kOptResolution];
    res.name = SANE_NAME_SCAN_RESOLUTION;
    res.title = SANE_TITLE_SCAN_RESOLUTION;
    res.desc = SANE_DESC_SCAN_RESOLUTION;
    res.unit = SANE_UNIT_DPI;
    res.size = sizeof(SANE_Word);
    res.cap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
    // "fixed" gives a FIXED range, "none" an inactive INT list, and anything else an active INT
    // list.
    if (d.config.resolution == "fixed") {
        res.type = SANE_TYPE_FIXED;
        res.constraint_type = SANE_CONSTRAINT_RANGE;
        res.constraint.range = &kFixedResolutionRange;
        d.resolution = SANE_FIX(150);
    } else {
        res.type = SANE_TYPE_INT;
        res.constraint_type = SANE_CONSTRAINT_WORD_LIST;
        res.constraint.word_list = kResolutionList;
        if (d.config.resolution == "none") res.cap = SANE_CAP_INACTIVE;
    }
}

// Which configured page the next sheet is, or -1 when the feeder is empty.
int next_page_index(Device& d) {
    const int count = static_cast<int>(d.config.pages.size());
    // A flatbed source serves the first page each time unless a turn file is configured.
    if (!feeder_source(d.source)) {
        if (count == 0) return -1;
        if (d.config.turn_file.empty()) return 0;
        // A flatbed that serves its pages in turn remembers the last one across runs.
        int turn = 0;
        // A missing turn file leaves turn at 0; the next turn is written back before the index is
        // returned.
        std::ifstream(d.config.turn_file) >> turn;
        std::ofstream(d.config.turn_file, std::ios::trunc) << turn + 1 << "\n";
        // The double modulo keeps the index in 0..count-1 even for a negative stored turn: turn -1
        // with 3 pages gives ((-1 % 3) + 3) % 3 = 2.
        return ((turn % count) + count) % count;
    }
    // Fronts only from a feeder that could do both sides.
    const bool fronts_only =
        !duplex_source(d.source) && std::any_of(d.config.sources.begin(), d.config.sources.end(), duplex_source);
    // A feeder that offers duplex but is set to a single-sided source takes pages as front/back
    // pairs and serves only the fronts. For example, the third sheet (sheets_served 2) gets page
    // index 4.
    const int index = fronts_only ? 2 * d.sheets_served : d.sheets_served;
    // Running past the configured pages means the feeder is empty.
    return index < count ? index : -1;
}

void prepare_frame(Device& d) {
    cv::Mat plane = d.page;
    // With separate frames, a colour page goes out one channel at a time, picked by frame;
    // otherwise the whole page is one frame.
    if (d.config.separate_frames && d.page.channels() == 3) cv::extractChannel(d.page, plane, d.frame);
    // elemSize counts all channels and the sample size, so a 1000-pixel row of 16-bit RGB is 6 *
    // 1000 = 6000 bytes.
    d.bytes_per_line = static_cast<int>(plane.cols * plane.elemSize());
    d.frame_bytes.resize(static_cast<size_t>(d.bytes_per_line) * static_cast<size_t>(plane.rows));
    // Rows are copied one by one, so frame_bytes holds exactly bytes_per_line times rows whatever
    // the Mat's row stride.
    for (int r = 0; r < plane.rows; ++r)
        std::memcpy(d.frame_bytes.data() + static_cast<size_t>(r) * d.bytes_per_line, plane.ptr(r), d.bytes_per_line);
    d.offset = 0;
}

// A handle is the Device pointer given out by open.
Device* device_of(SANE_Handle h) { return static_cast<Device*>(h); }

}  // namespace

extern "C" {

// Rebuilds the device table from kartellofixture.conf, in the folder named by SANE_CONFIG_DIR,
// each time the backend is initialised.
SANE_Status sane_kartellofixture_init(SANE_Int* version, SANE_Auth_Callback) {
    if (version) *version = SANE_VERSION_CODE(1, 0, 1);
    devices.clear();
    device_list.clear();
    for (auto& config :
         fx::parse_config(fx::read_config_file(std::getenv("SANE_CONFIG_DIR"), "kartellofixture.conf"))) {
        auto d = std::make_unique<Device>();
        d->config = std::move(config);
        // These pointers stay valid because config now lives inside the heap-allocated Device.
        d->sane.name = d->config.name.c_str();
        d->sane.vendor = d->config.vendor.c_str();
        d->sane.model = d->config.model.c_str();
        d->sane.type = d->config.type.c_str();
        build_options(*d);
        devices.push_back(std::move(d));
    }
    // The list ends with the null that callers of get_devices stop at.
    for (const auto& d : devices) device_list.push_back(&d->sane);
    device_list.push_back(nullptr);
    return SANE_STATUS_GOOD;
}

void sane_kartellofixture_exit() {
    device_list.clear();
    devices.clear();
}

SANE_Status sane_kartellofixture_get_devices(const SANE_Device*** list, SANE_Bool) {
    *list = device_list.data();
    return SANE_STATUS_GOOD;
}

SANE_Status sane_kartellofixture_open(SANE_String_Const name, SANE_Handle* handle) {
    for (auto& d : devices) {
        // SANE's dll backend strips its "kartellofixture:" prefix; an empty name means the first device.
        const bool match = name == nullptr || *name == '\0' || d->config.name == name;
        if (!match) continue;
        // A second open of the same device, or of one configured busy, reports DEVICE_BUSY. This
        // is the case scanlist falls back from by listing the device from its description.
        if (d->open || d->config.busy) return SANE_STATUS_DEVICE_BUSY;
        d->open = true;
        // Opening resets the sheet count, so each session starts from the first feeder page.
        d->sheets_served = 0;
        d->scanning = false;
        *handle = d.get();
        return SANE_STATUS_GOOD;
    }
    return SANE_STATUS_INVAL;
}

void sane_kartellofixture_close(SANE_Handle h) {
    device_of(h)->open = false;
    device_of(h)->scanning = false;
}

const SANE_Option_Descriptor* sane_kartellofixture_get_option_descriptor(SANE_Handle h, SANE_Int n) {
    // Indices at or past kOptTotal return null, which is how the tools' find loop knows it has
    // seen every option.
    if (n < 0 || n >= kOptTotal) return nullptr;
    return &device_of(h)->options[n];
}

SANE_Status sane_kartellofixture_control_option(SANE_Handle h, SANE_Int n, SANE_Action action, void* value,
                                                SANE_Int* info) {
    Device& d = *device_of(h);
    // info is cleared first, so a caller never reads stale flags after an early return.
    if (info) *info = 0;
    if (n < 0 || n >= kOptTotal || !value) return SANE_STATUS_INVAL;
    // Options are frozen while a page is being scanned.
    if (d.scanning) return SANE_STATUS_DEVICE_BUSY;
    const auto& desc = d.options[n];
    // Values are read without any capability check, so the detect-only source stays readable.
    if (action == SANE_ACTION_GET_VALUE) {
        switch (n) {
            case kOptCount: *static_cast<SANE_Word*>(value) = kOptTotal; break;
            case kOptMode: std::strcpy(static_cast<char*>(value), d.mode.c_str()); break;
            case kOptSource: std::strcpy(static_cast<char*>(value), d.source.c_str()); break;
            case kOptResolution: *static_cast<SANE_Word*>(value) = d.resolution; break;
        }
        return SANE_STATUS_GOOD;
    }
    // Setting needs an active, soft-selectable option; any action other than GET and SET is
    // refused here.
    if (action != SANE_ACTION_SET_VALUE || !SANE_OPTION_IS_ACTIVE(desc.cap) || !SANE_OPTION_IS_SETTABLE(desc.cap))
        return SANE_STATUS_INVAL;
    if (n == kOptMode || n == kOptSource) {
        const std::string wanted(static_cast<const char*>(value));
        const auto& list = n == kOptMode ? d.config.modes : d.config.sources;
        // Only names from the config are accepted, which are the same names the descriptor's
        // string list offers.
        if (std::find(list.begin(), list.end(), wanted) == list.end()) return SANE_STATUS_INVAL;
        (n == kOptMode ? d.mode : d.source) = wanted;
        if (info) *info = SANE_INFO_RELOAD_PARAMS;
        return SANE_STATUS_GOOD;
    }
    if (n == kOptResolution) {
        SANE_Word wanted = *static_cast<SANE_Word*>(value);
        if (desc.type == SANE_TYPE_INT) {
            // Round to the nearest listed value, as hardware drivers do, and say so.
            SANE_Word best = kResolutionList[1];
            // Only a strictly smaller distance replaces best, so a tie keeps the lower value: 250
            // becomes 200, and 299 becomes 300 flagged inexact.
            for (int i = 1; i <= kResolutionList[0]; ++i)
                if (std::abs(kResolutionList[i] - wanted) < std::abs(best - wanted)) best = kResolutionList[i];
            if (best != wanted && info) *info |= SANE_INFO_INEXACT;
            wanted = best;
        } else {
            // FIXED values are clamped into 50..1200 dpi without an inexact flag.
            wanted = std::clamp(wanted, kFixedResolutionRange.min, kFixedResolutionRange.max);
        }
        d.resolution = wanted;
        if (info) *info |= SANE_INFO_RELOAD_PARAMS;
        return SANE_STATUS_GOOD;
    }
    return SANE_STATUS_INVAL;
}

SANE_Status sane_kartellofixture_start(SANE_Handle h) {
    Device& d = *device_of(h);
    // A new start clears an earlier cancel, so the next read does not report it.
    d.cancelled = false;
    // While a separate-frame colour page is under way, each further start moves to the next of its
    // three frames instead of taking a new sheet.
    if (d.scanning && d.config.separate_frames && d.page.channels() == 3 && d.frame < 2) {
        ++d.frame;  // the next colour frame of the same page
        prepare_frame(d);
        return SANE_STATUS_GOOD;
    }
    const bool feeder = feeder_source(d.source);
    // The thresholds count sheets already served, so jam_after 2 lets two sheets through and jams
    // on the third. A negative value turns the check off.
    if (feeder && d.config.jam_after >= 0 && d.sheets_served >= d.config.jam_after) return SANE_STATUS_JAMMED;
    if (feeder && d.config.stall_after >= 0 && d.sheets_served >= d.config.stall_after) {
        for (;;) pause();  // a driver stuck in its call, deaf to cancel
    }
    const int index = next_page_index(d);
    // NO_DOCS on a page's first frame is what scan_page turns into NoPaper.
    if (index < 0) return SANE_STATUS_NO_DOCS;
    cv::Mat bgr =
        kartello::cvfiles::imread(d.config.pages[static_cast<size_t>(index)], kartello::cvfiles::IMREAD_COLOR);
    // An unreadable page file is an I/O error, not an empty feeder.
    if (bgr.empty()) return SANE_STATUS_IO_ERROR;
    // OpenCV reads pixels in BGR order, so pages are converted to the RGB or gray layout SANE
    // frames use.
    if (colour_mode(d)) cv::cvtColor(bgr, d.page, cv::COLOR_BGR2RGB);
    else cv::cvtColor(bgr, d.page, cv::COLOR_BGR2GRAY);
    // Scaling by 257 maps 0..255 onto 0..65535 exactly; 255 becomes 65535.
    if (d.config.depth == 16) d.page.convertTo(d.page, CV_16U, 257.0);
    // Only feeder sheets are counted, so a flatbed never runs out of pages.
    if (feeder) ++d.sheets_served;
    d.frame = 0;
    d.scanning = true;
    prepare_frame(d);
    return SANE_STATUS_GOOD;
}

SANE_Status sane_kartellofixture_get_parameters(SANE_Handle h, SANE_Parameters* p) {
    Device& d = *device_of(h);
    if (!d.scanning) return SANE_STATUS_INVAL;
    const bool separate = d.config.separate_frames && d.page.channels() == 3;
    if (d.page.channels() == 1) p->format = SANE_FRAME_GRAY;
    else if (!separate) p->format = SANE_FRAME_RGB;
    else p->format = static_cast<SANE_Frame>(SANE_FRAME_RED + d.frame);
    p->last_frame = !separate || d.frame == 2 ? SANE_TRUE : SANE_FALSE;
    p->bytes_per_line = d.bytes_per_line;
    p->pixels_per_line = d.page.cols;
    // -1 lines tells the frontend that the page length is not known in advance.
    p->lines = d.config.unknown_length ? -1 : d.page.rows;
    p->depth = d.config.depth;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_kartellofixture_read(SANE_Handle h, SANE_Byte* data, SANE_Int max_length, SANE_Int* length) {
    Device& d = *device_of(h);
    *length = 0;
    // A cancel wins over pending data and ends the scan.
    if (d.cancelled) {
        d.scanning = false;
        return SANE_STATUS_CANCELLED;
    }
    if (!d.scanning) return SANE_STATUS_INVAL;
    // Only the end of the last frame ends the scan. After an earlier colour frame, scanning stays
    // true, so the next start continues the same page.
    if (d.offset >= d.frame_bytes.size()) {
        const bool last = !(d.config.separate_frames && d.page.channels() == 3) || d.frame == 2;
        if (last) d.scanning = false;
        return SANE_STATUS_EOF;
    }
    size_t n = std::min(d.frame_bytes.size() - d.offset, static_cast<size_t>(max_length));
    // With a line delay, each read sleeps first and then hands out at most one line, which
    // stretches a page over many reads.
    if (d.config.line_delay_ms > 0) {
        n = std::min(n, static_cast<size_t>(d.bytes_per_line));
        usleep(static_cast<useconds_t>(d.config.line_delay_ms) * 1000);
    }
    std::memcpy(data, d.frame_bytes.data() + d.offset, n);
    d.offset += n;
    *length = static_cast<SANE_Int>(n);
    return SANE_STATUS_GOOD;
}

void sane_kartellofixture_cancel(SANE_Handle h) {
    Device& d = *device_of(h);
    // The cancelled check in read comes before the scanning check, so the next read reports
    // CANCELLED even though scanning is already false.
    d.cancelled = true;
    d.scanning = false;
}

SANE_Status sane_kartellofixture_set_io_mode(SANE_Handle, SANE_Bool non_blocking) {
    // Only blocking reads are offered; a request for non-blocking I/O is refused.
    return non_blocking ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_GOOD;
}

// No file descriptor is offered for select.
SANE_Status sane_kartellofixture_get_select_fd(SANE_Handle, SANE_Int*) { return SANE_STATUS_UNSUPPORTED; }

}  // extern "C"
