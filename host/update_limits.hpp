#pragma once
// The updater's transfer limits, from the fixed configuration.
#include "host/host_config.hpp"
#include "host/http_client.hpp"

namespace kartello::host {

// The manifest check: a total time (the answer is small), and a size cap on the answer.
HttpLimits check_limits(const UpdaterConfig& config);

// The package download: a low-speed limit instead of a total time, and the size cap used where the manifest
// gives no size.
HttpLimits download_limits(const UpdaterConfig& config);

}  // namespace kartello::host
