#include "host/http_client.hpp"

#include <curl/curl.h>

#include <memory>

#include "host/update_manifest.hpp"

namespace kartello::host {
namespace {

struct Transfer {
    CURL* curl;
    std::string* body;
    const std::function<void(std::size_t, std::optional<std::uint64_t>)>* on_chunk;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    transfer->body->append(data, length);
    if (*transfer->on_chunk) {
        curl_off_t total = -1;
        curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        (*transfer->on_chunk)(length, total >= 0 ? std::optional<std::uint64_t>(total) : std::nullopt);
    }
    return length;
}

}  // namespace

HttpResponse http_get(const std::string& url, const std::string& accept, const std::string& user_agent,
                      const std::function<void(std::size_t, std::optional<std::uint64_t>)>& on_chunk) {
    require_secure_address(url);
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) throw UpdateError("the HTTP library could not start");
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw UpdateError("the HTTP library could not start");
    HttpResponse response;
    Transfer transfer{curl.get(), &response.body, &on_chunk};
    const std::string accept_header = "Accept: " + accept;
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(curl_slist_append(nullptr, accept_header.c_str()),
                                                               curl_slist_free_all);
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects may only lead to https: a plain-http hop could be altered on the way.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    const CURLcode result = curl_easy_perform(c);
    if (result != CURLE_OK)
        throw UpdateError(std::string("cannot reach ") + url + ": " + (error_text[0] ? error_text : curl_easy_strerror(result)));
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

}  // namespace kartello::host
