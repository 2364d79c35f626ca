#pragma once
// The updater's HTTP client (libcurl): https only, plain http only to loopback addresses.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kartello::host {

// How long a transfer may take and how much it may bring. A zero leaves that limit out.
struct HttpLimits {
    long connect_timeout_ms = 30000;
    long total_timeout_ms = 0;    // for small answers only: a total time would cut a slow but healthy download
    long low_speed_bytes = 0;     // a transfer slower than this many bytes a second ...
    long low_speed_time_s = 0;    // ... for this many seconds in a row ends
    std::uint64_t max_bytes = 0;  // the body may not be larger
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

using ChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

// Fetches a small answer into memory. Throws UpdateError for an address that is not allowed, a transfer that
// fails or ends on a limit.
HttpResponse http_get(const std::string& url, const std::string& accept, const std::string& user_agent,
                      const HttpLimits& limits);

// Streams the body of a success answer into `file_path` (created new, owner-only); answers the status.
// A body of another status is not kept. `on_chunk` is called from the calling thread for every piece kept.
// On failure the file is removed and UpdateError thrown.
long http_download(const std::string& url, const std::string& accept, const std::string& user_agent,
                   const HttpLimits& limits, const std::string& file_path, const ChunkCallback& on_chunk = {});

}  // namespace kartello::host
