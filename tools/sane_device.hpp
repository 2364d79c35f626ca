#pragma once
// A thin RAII layer over libsane: the library's lifetime, one open device, and its options found by name
// (never by index, since a driver may rebuild its option list after any change).
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sane/sane.h>
#include <sane/saneopts.h>

#include "tools/option_choice.hpp"

namespace kartello::tools {

class SaneError : public std::runtime_error {
public:
    SaneError(const std::string& what, SANE_Status status);
    SANE_Status status() const { return status_; }

private:
    SANE_Status status_;
};

// A sentence a person understands for a scanner status ("the paper jammed", not a code).
std::string describe_status(SANE_Status status);

class SaneLibrary {
public:
    SaneLibrary();
    ~SaneLibrary();
    SaneLibrary(const SaneLibrary&) = delete;
    SaneLibrary& operator=(const SaneLibrary&) = delete;
};

class SaneDevice {
public:
    explicit SaneDevice(const std::string& name);
    ~SaneDevice();
    SaneDevice(const SaneDevice&) = delete;
    SaneDevice& operator=(const SaneDevice&) = delete;

    SANE_Handle handle() const { return handle_; }

    OptionFacts option_facts() const;
    // The option's list of text values; empty when it has none or is inactive.
    std::vector<std::string> string_list(std::string_view option) const;
    std::optional<ResolutionChoices> resolution_choices() const;
    std::optional<std::string> get_string(std::string_view option) const;
    std::optional<double> get_number(std::string_view option) const;

    // Each setter applies the value when the option exists, is active and settable, and answers whether it
    // did; failures of the driver are errors only for options the scan cannot do without.
    bool set_string(std::string_view option, const std::string& value);
    bool set_bool(std::string_view option, bool value);
    // Sets an INT or FIXED option, whichever the driver declares.
    bool set_number(std::string_view option, double value);

private:
    std::optional<int> find(std::string_view option) const;
    const SANE_Option_Descriptor* settable(std::string_view option, int& index) const;

    SANE_Handle handle_ = nullptr;
};

}  // namespace kartello::tools
