#pragma once
// The updater's HTTP client (libcurl): https only, plain http only to loopback addresses.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kartello::host {

struct HttpResponse {
    long status = 0;
    std::string body;
};

// `on_chunk` is called from the calling thread for every piece received, with the announced total size.
// Throws UpdateError for an address that is not allowed or a transfer that fails.
HttpResponse http_get(const std::string& url, const std::string& accept, const std::string& user_agent,
                      const std::function<void(std::size_t, std::optional<std::uint64_t>)>& on_chunk = {});

}  // namespace kartello::host
