/*
 * Runs one libcurl GET per call and passes each piece of a 2xx answer to a sink: http_get appends
 * it to an in-memory body, and http_download writes it to a new file that is kept only after the
 * whole answer arrived with a success status. perform sets the limits, the redirect rules and the
 * write callback, then turns each failing outcome into an UpdateError. on_data counts bytes
 * against the cap and reports progress. It reaches the per-call state through a Transfer record
 * that lives on perform's stack. The curl handle and the header list are owned by unique_ptrs, so
 * they are freed on every return and throw.
 */
#include "host/http_client.hpp"

#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "host/update_manifest.hpp"
#include "platform/new_file.hpp"

namespace kartello::host {
namespace {

// Where the received pieces go; answers false to stop the transfer.
using Sink = std::function<bool(const char* data, std::size_t length)>;

// Holds the state shared by perform and on_data for one curl_easy_perform. Returning 0 from the
// callback makes curl report only a generic write error, so too_large and sink_error record which
// of perform's own refusals ended the transfer.
struct Transfer {
    CURL* curl;
    const Sink* sink;
    const ChunkCallback* on_chunk;
    std::uint64_t max_bytes;
    std::uint64_t received = 0;
    bool too_large = false;
    int sink_error = 0;  // errno of a failed store
};

// Only 2xx counts; a 3xx, an error status, or 0 when no status has been read yet all fail.
bool success(long status) { return status >= 200 && status < 300; }

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    long status = 0;
    // The status is read on each piece because the callback has no other way to learn the status
    // of the answer being received.
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
    // The body of an error answer is not what was asked for: it is neither kept nor counted as progress.
    if (!success(status)) return length;
    transfer->received += length;
    // A max_bytes of zero means no cap. Example: with a 10 MiB cap (10,485,760) and 16 KiB pieces,
    // the piece that carries received past the cap sets too_large and aborts, and that piece is
    // never stored.
    if (transfer->max_bytes && transfer->received > transfer->max_bytes) {
        transfer->too_large = true;
        return 0;
    }
    if (!(*transfer->sink)(data, length)) {
        // A failing sink may leave errno at 0; EIO is used then so that perform still sees a
        // nonzero error.
        transfer->sink_error = errno ? errno : EIO;
        return 0;
    }
    if (*transfer->on_chunk) {
        // Stays -1 when curl knows no length, for example without a Content-Length; that is passed
        // on as nullopt.
        curl_off_t total = -1;
        curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        (*transfer->on_chunk)(length, total >= 0 ? std::optional<std::uint64_t>(total) : std::nullopt);
    }
    return length;
}

std::string size_text(std::uint64_t bytes) {
    // Only whole mebibytes get the short form: 10,485,760 prints "10 MiB", and 10,485,761 prints
    // "10485761 bytes".
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

long perform(const std::string& url, const std::string& accept, const std::string& user_agent, const HttpLimits& limits,
             const Sink& sink, const ChunkCallback& on_chunk) {
    require_secure_address(url);
    // A function-local static, so curl_global_init runs once, on the first call; a failed start is
    // remembered and refused on every later call.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) throw UpdateError("the HTTP library could not start");
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw UpdateError("the HTTP library could not start");
    Transfer transfer{curl.get(), &sink, &on_chunk, limits.max_bytes};
    const std::string accept_header = "Accept: " + accept;
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(curl_slist_append(nullptr, accept_header.c_str()),
                                                               curl_slist_free_all);
    // Zero-filled, so an empty first character means curl wrote no detail and curl_easy_strerror
    // is used instead.
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
    // The first request may use plain http; require_secure_address above has already limited which
    // addresses may.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects may only lead to https: a plain-http hop could be altered on the way.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // A zero limit is not set at all, which leaves curl's default in place, as HttpLimits
    // describes.
    if (limits.connect_timeout_ms) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_timeout_ms);
    if (limits.total_timeout_ms) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limits.total_timeout_ms);
    if (limits.low_speed_bytes && limits.low_speed_time_s) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.low_speed_time_s);
    }
    // An announced size above the cap is refused before any byte arrives.
    if (limits.max_bytes) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    // Timeouts then work without signals, which libcurl needs when it is used from more than one
    // thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    const CURLcode result = curl_easy_perform(c);
    // Checked first because the cap is enforced in two places, curl's check of the announced size
    // and on_data's count, and both give the same message.
    if (transfer.too_large || result == CURLE_FILESIZE_EXCEEDED)
        throw UpdateError("the answer from " + url + " is larger than " + size_text(limits.max_bytes));
    if (transfer.sink_error)
        throw UpdateError(std::string("cannot store the download: ") + std::strerror(transfer.sink_error));
    // A low-speed abort and a total timeout both end as CURLE_OPERATION_TIMEDOUT. Only when no
    // total timeout is set can the result be put down to the stall rule.
    if (result == CURLE_OPERATION_TIMEDOUT && limits.low_speed_bytes && limits.low_speed_time_s &&
        !limits.total_timeout_ms)
        throw UpdateError("the download from " + url + " stalled: less than " + std::to_string(limits.low_speed_bytes) +
                          " bytes a second for " + std::to_string(limits.low_speed_time_s) + " s");
    if (result != CURLE_OK)
        throw UpdateError(std::string("cannot reach ") + url + ": " +
                          (error_text[0] ? error_text : curl_easy_strerror(result)));
    // A non-2xx status is returned, not thrown, so the caller decides what it means; on_data
    // dropped that answer's body, so http_get's body is empty then.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

}  // namespace

HttpResponse http_get(const std::string& url, const std::string& accept, const std::string& user_agent,
                      const HttpLimits& limits) {
    HttpResponse response;
    // The body grows with each piece; max_bytes is the only bound on it.
    const Sink sink = [&response](const char* data, std::size_t length) {
        response.body.append(data, length);
        return true;
    };
    response.status = perform(url, accept, user_agent, limits, sink, {});
    return response;
}

long http_download(const std::string& url, const std::string& accept, const std::string& user_agent,
                   const HttpLimits& limits, const std::string& file_path, const ChunkCallback& on_chunk) {
    // Nothing is left behind unless the whole answer arrived and was stored.
    const auto file = [&file_path] {
        try {
            // A NewFile error is rethrown as an UpdateError, so callers catch a single type.
            return std::make_unique<platform::NewFile>(file_path);
        } catch (const platform::FileError& e) {
            throw UpdateError("cannot create " + file_path + ": " + e.what());
        }
    }();
    const Sink sink = [&file](const char* data, std::size_t length) { return file->write(data, length); };
    const long status = perform(url, accept, user_agent, limits, sink, on_chunk);
    // keep() is skipped for a non-success status, so that answer's file is not kept.
    if (!success(status)) return status;
    try {
        file->keep();
    } catch (const platform::FileError& e) {
        throw UpdateError(std::string("cannot store the download: ") + e.what());
    }
    return status;
}

}  // namespace kartello::host
