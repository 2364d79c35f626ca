/*
 * Serves the window's two custom schemes. Page requests are answered at once from the compiled
 * resources under resource_root, and any unknown path falls back to index.html. Asset requests
 * name a file by path and get either the whole file or, with a thumb query, a small copy. Both are
 * produced through run_in_background and finished in its completion callback, with a reference
 * held on the request in between. register_schemes must run first, because it stores the page
 * origin that asset responses send as Access-Control-Allow-Origin.
 */
#include "host/schemes.hpp"

#include <gio/gio.h>

#include <memory>
#include <optional>

#include "host/host_config.hpp"
#include "host/main_thread.hpp"
#include "host/path_scope.hpp"
#include "host/scheme_paths.hpp"
#include "host/asset_limits.hpp"
#include "host/thumbnails.hpp"

namespace kartello::host {
namespace {

constexpr const char* resource_root = "/com/kartello/ui";

// Set once by register_schemes; while it is empty, asset responses carry no CORS header.
std::string page_origin_value;

// Small copies recently answered, by file, box, modification time and size.
constexpr std::size_t thumbnail_cache_bytes = 32u << 20;

GBytes* lookup_resource(const std::string& path) {
    // Any ".." anywhere, even inside a name, is refused, so a path cannot climb out of
    // resource_root; a resource that is missing also gives nullptr.
    if (path.find("..") != std::string::npos) return nullptr;
    return g_resources_lookup_data((resource_root + path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

void finish_with_bytes(WebKitURISchemeRequest* request, GBytes* bytes, const std::string& type,
                       const std::string& allow_origin) {
    // The memory stream holds its own reference on bytes, so the caller may drop its reference
    // once this returns.
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!allow_origin.empty())
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    GBytes* bytes = lookup_resource(path);
    // In-window navigation uses real paths: any unknown path is the page itself.
    if (!bytes) {
        path = "/index.html";
        bytes = lookup_resource(path);
    }
    if (!bytes) {
        finish_with_error(request, "the interface files are missing from this build");
        return;
    }
    finish_with_bytes(request, bytes, content_type_for(path), "");
    g_bytes_unref(bytes);
}

void finish_with_status(WebKitURISchemeRequest* request, const ThumbnailAnswer& answer) {
    // The body is copied to the heap and freed by the GBytes free function when the last reference
    // goes, so it outlives both answer and this call.
    auto* body = new std::string(answer.body);
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Also as a header: the page reads it to tell a small copy from an error text.
    soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
    if (!page_origin_value.empty()) {
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", page_origin_value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The query of a request's address ("thumb=96x144" in ".../%2Fhome%2F...jpg?thumb=96x144"); the path is
// percent-encoded, so its first "?" starts the query.
std::string request_query(WebKitURISchemeRequest* request) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const auto mark = uri.find('?');
    if (mark == std::string::npos) return "";
    // With no "#", find gives npos and substr's length stops at the end: ".../a.jpg?thumb=96x144"
    // gives "thumb=96x144".
    return uri.substr(mark + 1, uri.find('#', mark) - mark - 1);
}

// A small copy of a picture, made on a worker and answered on the main thread.
void serve_thumbnail(WebKitURISchemeRequest* request, const std::string& path, Size box) {
    // One cache serves every thumbnail request; it is built on first use and shared by all worker
    // jobs.
    static ThumbnailCache cache(thumbnail_cache_bytes);
    // Keeps the request alive until the completion callback finishes it and drops this reference.
    g_object_ref(request);
    // Shared so that the worker writes the answer and the callback reads it afterwards.
    auto answer = std::make_shared<ThumbnailAnswer>();
    run_in_background(
        [path, box, answer] {
            *answer = answer_thumbnail(path, box, host_config().display_scope, current_scope_roots(), cache);
            return nlohmann::json(nullptr);
        },
        [request, answer](Outcome outcome) {
            // A failure in the worker becomes a 500 whose body is the error text.
            if (!outcome.ok) *answer = {500, "text/plain; charset=utf-8", outcome.error};
            finish_with_status(request, *answer);
            g_object_unref(request);
        });
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    const std::string path = asset_request_path(webkit_uri_scheme_request_get_path(request));
    std::optional<Size> box;
    try {
        box = thumbnail_box(request_query(request));
    } catch (const std::invalid_argument& error) {
        // A malformed thumb query is answered at once with 400 and the parser's message, before
        // any work is queued.
        finish_with_status(request, {400, "text/plain; charset=utf-8", error.what()});
        return;
    }
    if (box) {
        serve_thumbnail(request, path, *box);
        return;
    }
    g_object_ref(request);
    // The file's bytes go straight into the response, within the limits of a picture; a file past them is
    // answered with a placeholder.
    auto asset = std::make_shared<AssetFile>();
    run_in_background(
        [path, asset] {
            const auto normalized =
                require_in_scope(path, host_config().display_scope, current_scope_roots(), "display");
            *asset = read_asset(normalized.resolved);
            return nlohmann::json(nullptr);
        },
        [request, path, asset](Outcome outcome) {
            if (!outcome.ok) {
                finish_with_error(request, outcome.error);
            } else if (!asset->refusal.empty()) {
                g_warning("%s: not shown: %s", path.c_str(), asset->refusal.c_str());
                // Answered with 200 and an SVG placeholder, so the page gets a picture it can show
                // instead of a failed load.
                finish_with_status(request, {200, "image/svg+xml", asset_placeholder(asset->refusal)});
            } else {
                // The file's bytes are moved, not copied, into a heap string that the GBytes
                // frees.
                auto* body = new std::string(std::move(asset->bytes));
                GBytes* bytes = g_bytes_new_with_free_func(
                    body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body);
                // File contents carry the page origin as the allowed origin, so the page's scripts
                // may read them.
                finish_with_bytes(request, bytes, content_type_for(path), page_origin_value);
                g_bytes_unref(bytes);
            }
            g_object_unref(request);
        });
}

}  // namespace

void register_schemes(WebKitWebContext* context, const std::string& page_origin) {
    page_origin_value = page_origin;
    const auto& config = host_config();
    webkit_web_context_register_uri_scheme(context, config.page_scheme.c_str(), serve_page_file, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, config.asset_scheme.c_str(), serve_asset, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const auto* scheme : {&config.page_scheme, &config.asset_scheme}) {
        // Both schemes are registered as secure and CORS-enabled, so a page served on one may
        // fetch from the other.
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme->c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme->c_str());
    }
}

}  // namespace kartello::host
