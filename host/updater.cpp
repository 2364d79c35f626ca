/*
 * Runs the update check and the installation on detached threads and brings each result back to
 * the page through post_to_main. The check thread works on copies of the settings, the emit
 * callback and the shared State, and records a newer manifest in State::offered under its mutex.
 * install reads that record and sets State::installing. It then downloads the package into a fresh
 * private folder, verifies its minisign signature, starts the installer step and ends the process.
 * Failures in either thread become ERROR notices and are logged to standard error.
 */
#include "host/updater.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "host/http_client.hpp"
#include "host/main_thread.hpp"
#include "host/minisign_verify.hpp"
#include "host/semver.hpp"
#include "host/update_installer.hpp"
#include "platform/spawn.hpp"
#include "platform/user_dirs.hpp"

namespace kartello::host {
namespace {

// This process's id, as the kernel names it ("/proc/self" leads to it); 0 when it cannot be read.
long own_process_id() {
    std::error_code error;
    // /proc/self is a link whose target is the process id as text, e.g. "4242", which strtol turns
    // into 4242.
    const std::string id = std::filesystem::read_symlink("/proc/self", error).string();
    return error ? 0 : std::strtol(id.c_str(), nullptr, 10);
}

nlohmann::json status_notice(const char* status) { return {{"status", status}}; }

nlohmann::json error_notice(const std::string& error) { return {{"status", "ERROR"}, {"error", error}}; }

nlohmann::json as_event(nlohmann::json notice) {
    // Events sent to the page get `type` "updater"; the notice handed to `done` is the copy
    // without it.
    notice["type"] = "updater";
    return notice;
}

}  // namespace

Updater::Updater(UpdaterSettings settings, std::function<void(const nlohmann::json&)> emit)
    : settings_(std::move(settings)), emit_(std::move(emit)) {}

void Updater::notify(nlohmann::json notice) {
    // The emit callback is copied into the posted task, so the task reads no member of the Updater
    // when it runs.
    post_to_main([emit = emit_, event = as_event(std::move(notice))] { emit(event); });
}

void Updater::check(std::function<void(nlohmann::json)> done) {
    // Everything is captured by copy (State through its shared pointer), so the thread uses no
    // member of the Updater.
    std::thread([settings = settings_, state = state_, emit = emit_, done = std::move(done)]() mutable {
        nlohmann::json notice;
        try {
            // An endpoint without "://" counts as unset and ends in an ERROR notice without any
            // request.
            if (settings.endpoint.empty() || settings.endpoint.find("://") == std::string::npos)
                throw UpdateError("no update service is configured");
            const std::string url =
                build_update_url(settings.endpoint, settings.target, settings.arch, settings.current_version);
            const HttpResponse response =
                http_get(url, "application/json", "Kartello/" + settings.current_version, settings.check_limits);
            // 204 means no update, any other 2xx must carry a manifest, and any status outside 2xx
            // is an error.
            if (response.status == 204) {
                notice = status_notice("UPTODATE");
            } else if (response.status >= 200 && response.status < 300) {
                nlohmann::json body;
                try {
                    body = nlohmann::json::parse(response.body);
                } catch (const nlohmann::json::exception&) {
                    throw UpdateError("the update service's answer is not JSON");
                }
                // The platform key is target and arch joined by '-', e.g. "linux" and "x86_64"
                // give "linux-x86_64".
                UpdateManifest manifest = parse_manifest(body, settings.target + "-" + settings.arch);
                const auto offered = parse_semver(manifest.version);
                const auto current = parse_semver(settings.current_version);
                // `offered` parses because parse_manifest checked it; a current version that is
                // not semantic is answered with UPTODATE, not with an error.
                if (current && *offered > *current) {
                    notice = {{"status", "UPDATE_AVAILABLE"}, {"version", manifest.version}};
                    if (manifest.pub_date) notice["date"] = *manifest.pub_date;
                    if (manifest.notes) notice["body"] = *manifest.notes;
                    // Only a newer manifest is kept, replacing any earlier offer; install() reads
                    // it under the same mutex.
                    std::lock_guard lock(state->mutex);
                    state->offered = std::move(manifest);
                } else {
                    notice = status_notice("UPTODATE");
                }
            } else {
                throw UpdateError("the update service answered with status " + std::to_string(response.status));
            }
        } catch (const std::exception& error) {
            std::cerr << "kartello: update check failed: " << error.what() << std::endl;
            notice = error_notice(error.what());
        }
        // `done` holds the page's pending answer: it is released on the main thread.
        post_to_main([emit, done = std::move(done), notice] {
            // The event is emitted before `done` answers, both within the same main-thread task.
            emit(as_event(notice));
            done(notice);
        });
    }).detach();
}

void Updater::install() {
    UpdateManifest manifest;
    {
        std::lock_guard lock(state_->mutex);
        // The manifest is copied out so the download runs without the lock; `installing` stops a
        // second call from starting until this attempt fails.
        if (!state_->offered || state_->installing) return;  // nothing offered yet, or already under way
        state_->installing = true;
        manifest = *state_->offered;
    }
    std::thread([this, manifest = std::move(manifest)] {
        std::string dir;
        try {
            notify(status_notice("PENDING"));
            // A folder of our own (mkdtemp makes it 0700): nobody can swap the file between check and install.
            // Absolute, whatever TMPDIR says: the path is handed on to other programs.
            gchar* temp = g_canonicalize_filename(platform::temp_dir().c_str(), nullptr);
            // g_mkdtemp replaces the XXXXXX in place, which is why the string's own buffer is
            // passed; on failure the path is cleared so the cleanup does not remove the template
            // name.
            dir = std::string(temp) + "/kartello-update-XXXXXX";
            g_free(temp);
            if (!g_mkdtemp(dir.data())) {
                dir.clear();
                throw UpdateError("cannot create a folder for the update");
            }
            const std::string package = dir + "/kartello-update.deb";
            HttpLimits limits = settings_.download_limits;
            // When the manifest gives a size, it becomes the download's max_bytes in place of the
            // configured cap.
            if (manifest.size) limits.max_bytes = *manifest.size;
            const long status =
                http_download(manifest.url, "application/octet-stream", "Kartello/" + settings_.current_version, limits,
                              package, [this](std::size_t chunk, std::optional<std::uint64_t> total) {
                                  // Each received chunk posts its own progress event with the
                                  // chunk's length, and with the total only when the download
                                  // reports one.
                                  nlohmann::json progress{{"type", "updater.progress"}, {"chunkLength", chunk}};
                                  if (total) progress["contentLength"] = *total;
                                  post_to_main([emit = emit_, progress] { emit(progress); });
                              });
            if (status < 200 || status >= 300)
                throw UpdateError("the update download answered with status " + std::to_string(status));
            notify(status_notice("DOWNLOADED"));

            // Nothing is started before the signature has been checked, and what was checked is what installs.
            const MinisignPublicKey key = parse_minisign_public_key(settings_.public_key);
            verify_minisign_file(package, manifest.signature, key);
            // The installer step receives the package, its signature, the executable, the folder
            // and this process's id, and is started detached.
            platform::spawn_detached(installer_step(package, manifest.signature, settings_.executable, dir,
                                                    {settings_.pkexec, settings_.install_program, own_process_id()}),
                                     "/", {});
            post_to_main([] {
                // The package installer replaces the running files: end at once.
                std::fflush(nullptr);
                // _Exit skips destructors and atexit handlers, hence the flush of every C stream
                // first.
                std::_Exit(0);
            });
        } catch (const std::exception& error) {
            std::cerr << "kartello: update installation failed: " << error.what() << std::endl;
            // The folder is removed only if it was created, and errors from the removal are
            // ignored.
            if (!dir.empty()) {
                std::error_code ignored;
                std::filesystem::remove_all(dir, ignored);
            }
            {
                std::lock_guard lock(state_->mutex);
                // Clearing `installing` while keeping `offered` lets a later install() retry the
                // same manifest.
                state_->installing = false;
            }
            notify(error_notice(error.what()));
        }
    }).detach();
}

}  // namespace kartello::host
