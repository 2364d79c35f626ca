/*
 * Wraps libsane in classes that tie sane_init/sane_exit and sane_open/sane_close to object
 * lifetimes, and turns failing statuses into SaneError exceptions that carry a readable reason.
 * Every option access goes through find, which walks the descriptors by name. Each getter and
 * setter therefore looks the index up afresh. The getters answer nullopt or an empty list when the
 * option is missing, inactive or of another type. The setters answer false in those cases and when
 * the driver refuses. A SaneLibrary must be alive before a SaneDevice is opened, since sane_init
 * must precede every other libsane call.
 */
#include "tools/sane_device.hpp"

#include <cstring>
#include <vector>

namespace kartello::tools {

// The message joins the caller's context with describe_status, e.g. `cannot open scanner "x": the
// scanner is busy (another program may be using it)`, while status() keeps the raw code for
// callers that branch on it.
SaneError::SaneError(const std::string& what, SANE_Status status)
    : std::runtime_error(what + ": " + describe_status(status)), status_(status) {}

// Statuses a user can act on get their own wording; any other falls back to the library's
// sane_strstatus text.
std::string describe_status(SANE_Status status) {
    switch (status) {
        case SANE_STATUS_JAMMED: return "the paper jammed in the feeder";
        case SANE_STATUS_NO_DOCS: return "there is no paper in the feeder";
        case SANE_STATUS_COVER_OPEN: return "the scanner cover is open";
        case SANE_STATUS_DEVICE_BUSY: return "the scanner is busy (another program may be using it)";
        case SANE_STATUS_IO_ERROR: return "input/output error while talking to the scanner";
        case SANE_STATUS_NO_MEM: return "out of memory";
        case SANE_STATUS_ACCESS_DENIED: return "access to the scanner was denied";
        // sane_open answers INVAL for an unknown device name, as the fixture backend below does,
        // hence wording that covers both cases.
        case SANE_STATUS_INVAL: return "the scanner is not available or rejected the request";
        default: return sane_strstatus(status);
    }
}

SaneLibrary::SaneLibrary() {
    SANE_Int version = 0;
    // The version code reported here is not used.
    const SANE_Status status = sane_init(&version, nullptr);
    if (status != SANE_STATUS_GOOD) throw SaneError("cannot start the scanner library", status);
}

SaneLibrary::~SaneLibrary() { sane_exit(); }

// The name is an id as listed by sane_get_devices. When the constructor throws, the destructor
// does not run, so sane_close is never called on a handle that was not opened.
SaneDevice::SaneDevice(const std::string& name) {
    const SANE_Status status = sane_open(name.c_str(), &handle_);
    if (status != SANE_STATUS_GOOD) throw SaneError("cannot open scanner \"" + name + "\"", status);
}

SaneDevice::~SaneDevice() { sane_close(handle_); }

// Index 0 is skipped because SANE reserves it for the option count. The walk ends at the first
// index for which the driver has no descriptor, and descriptors without a name never match. The
// cost is linear in the number of options on every call.
std::optional<int> SaneDevice::find(std::string_view option) const {
    for (int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, i);
        if (!d) return std::nullopt;
        if (d->name && option == d->name) return i;
    }
}

// Gives the descriptor, and through index its position, only for an option that is both active and
// software-settable. Otherwise index is left untouched, so callers test the pointer first.
const SANE_Option_Descriptor* SaneDevice::settable(std::string_view option, int& index) const {
    const auto i = find(option);
    if (!i) return nullptr;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, *i);
    if (!d || !SANE_OPTION_IS_ACTIVE(d->cap) || !SANE_OPTION_IS_SETTABLE(d->cap)) return nullptr;
    index = *i;
    return d;
}

std::vector<std::string> SaneDevice::string_list(std::string_view option) const {
    std::vector<std::string> entries;
    const auto i = find(option);
    if (!i) return entries;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, *i);
    // Only an active STRING option constrained to a string list yields entries; a free-text option
    // gives an empty list just as a missing one does.
    if (!d || !SANE_OPTION_IS_ACTIVE(d->cap) || d->type != SANE_TYPE_STRING ||
        d->constraint_type != SANE_CONSTRAINT_STRING_LIST || !d->constraint.string_list)
        return entries;
    // SANE terminates the list with a null. Each entry is copied because the storage belongs to
    // the driver.
    for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s) entries.emplace_back(*s);
    return entries;
}

// Gathers what choose_paper_path and detect_capabilities look at: the source names, the "adf-mode"
// names and whether a boolean "duplex" option exists.
OptionFacts SaneDevice::option_facts() const {
    OptionFacts facts;
    facts.sources = string_list(SANE_NAME_SCAN_SOURCE);
    facts.adf_modes = string_list("adf-mode");
    if (const auto i = find("duplex")) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, *i);
        // Unlike the setters, this test asks only that the option be boolean and settable, not
        // that it be active.
        facts.has_duplex_switch = d && d->type == SANE_TYPE_BOOL && SANE_OPTION_IS_SETTABLE(d->cap);
    }
    return facts;
}

std::optional<ResolutionChoices> SaneDevice::resolution_choices() const {
    int index = 0;
    const SANE_Option_Descriptor* d = settable(SANE_NAME_SCAN_RESOLUTION, index);
    if (!d || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED)) return std::nullopt;
    const bool fixed = d->type == SANE_TYPE_FIXED;
    // FIXED words carry 16 fractional bits, so SANE_UNFIX turns SANE_FIX(150), which is 9830400,
    // back into 150.0.
    auto value = [fixed](SANE_Word w) { return fixed ? SANE_UNFIX(w) : static_cast<double>(w); };
    ResolutionChoices choices;
    if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list) {
        // word_list[0] holds the count and the values follow it. For {4, 100, 200, 300, 600} the
        // loop yields 100, 200, 300 and 600.
        for (SANE_Int k = 1; k <= d->constraint.word_list[0]; ++k)
            choices.values.push_back(value(d->constraint.word_list[k]));
        // A word list whose count is zero offers nothing to choose.
        if (choices.values.empty()) return std::nullopt;
    } else if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
        choices.min = value(d->constraint.range->min);
        choices.max = value(d->constraint.range->max);
        choices.quant = value(d->constraint.range->quant);
    } else {
        choices.values.push_back(300);  // unconstrained: any value goes
    }
    return choices;
}

std::optional<std::string> SaneDevice::get_string(std::string_view option) const {
    const auto i = find(option);
    if (!i) return std::nullopt;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, *i);
    if (!d || d->type != SANE_TYPE_STRING || d->size <= 0 || !SANE_OPTION_IS_ACTIVE(d->cap)) return std::nullopt;
    // The buffer is one byte longer than the declared size and zero-filled, so the text is
    // terminated even when the driver fills all d->size bytes.
    std::vector<char> buffer(static_cast<size_t>(d->size) + 1, '\0');
    if (sane_control_option(handle_, *i, SANE_ACTION_GET_VALUE, buffer.data(), nullptr) != SANE_STATUS_GOOD)
        return std::nullopt;
    return std::string(buffer.data());
}

std::optional<double> SaneDevice::get_number(std::string_view option) const {
    const auto i = find(option);
    if (!i) return std::nullopt;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, *i);
    if (!d || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) || !SANE_OPTION_IS_ACTIVE(d->cap) ||
        d->size < static_cast<SANE_Int>(sizeof(SANE_Word)))
        return std::nullopt;
    // The driver writes d->size bytes, so a vector option is read whole; only its first word is
    // reported.
    std::vector<SANE_Word> words(static_cast<size_t>(d->size) / sizeof(SANE_Word));
    if (sane_control_option(handle_, *i, SANE_ACTION_GET_VALUE, words.data(), nullptr) != SANE_STATUS_GOOD)
        return std::nullopt;
    return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(words[0]) : static_cast<double>(words[0]);
}

bool SaneDevice::set_string(std::string_view option, const std::string& value) {
    int index = 0;
    const SANE_Option_Descriptor* d = settable(option, index);
    // value.size() must be below d->size so the terminating zero fits. With size 8, "Color" (5
    // bytes) passes, while an 8-character name is refused without calling the driver.
    if (!d || d->type != SANE_TYPE_STRING || d->size <= 0 || value.size() >= static_cast<size_t>(d->size)) return false;
    // The buffer has exactly d->size bytes because that is what the driver reads; the zero fill
    // supplies the terminator and pads the rest.
    std::vector<char> buffer(static_cast<size_t>(d->size), '\0');
    std::memcpy(buffer.data(), value.data(), value.size());
    return sane_control_option(handle_, index, SANE_ACTION_SET_VALUE, buffer.data(), nullptr) == SANE_STATUS_GOOD;
}

bool SaneDevice::set_bool(std::string_view option, bool value) {
    int index = 0;
    const SANE_Option_Descriptor* d = settable(option, index);
    if (!d || d->type != SANE_TYPE_BOOL) return false;
    SANE_Word word = value ? SANE_TRUE : SANE_FALSE;
    return sane_control_option(handle_, index, SANE_ACTION_SET_VALUE, &word, nullptr) == SANE_STATUS_GOOD;
}

bool SaneDevice::set_number(std::string_view option, double value) {
    int index = 0;
    const SANE_Option_Descriptor* d = settable(option, index);
    if (!d || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) ||
        d->size < static_cast<SANE_Int>(sizeof(SANE_Word)))
        return false;
    // INT values are rounded by adding 0.5 before truncation, e.g. 299.6 becomes 300. FIXED values
    // keep their fraction through SANE_FIX.
    const SANE_Word word = d->type == SANE_TYPE_FIXED ? SANE_FIX(value) : static_cast<SANE_Word>(value + 0.5);
    // Every word of a vector option gets the same value, and the vector matches d->size so the
    // driver reads only what was allocated.
    std::vector<SANE_Word> words(static_cast<size_t>(d->size) / sizeof(SANE_Word), word);
    return sane_control_option(handle_, index, SANE_ACTION_SET_VALUE, words.data(), nullptr) == SANE_STATUS_GOOD;
}

}  // namespace kartello::tools
