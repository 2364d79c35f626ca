/*
 * Builds the updater's two transfer limits from its configuration. Fields not named keep
 * HttpLimits' defaults, so the check has no low-speed rule and the download has no total timeout.
 */
#include "host/update_limits.hpp"

namespace kartello::host {

HttpLimits check_limits(const UpdaterConfig& config) {
    return HttpLimits{.total_timeout_ms = config.check_timeout_ms, .max_bytes = config.max_manifest_bytes};
}

HttpLimits download_limits(const UpdaterConfig& config) {
    return HttpLimits{.low_speed_bytes = config.download_low_speed_bytes,
                      .low_speed_time_s = config.download_low_speed_time_s,
                      .max_bytes = config.max_download_bytes};
}

}  // namespace kartello::host
