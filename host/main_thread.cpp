/*
 * Moves work between threads with GLib. post_to_main boxes a function for the default main
 * context. run_in_background wraps work and done in a BackgroundJob owned by a GTask; the worker
 * fills in the job's outcome, and the task's completion callback passes it to done.
 */
#include "host/main_thread.hpp"

#include <gio/gio.h>

namespace kartello::host {
namespace {

struct BackgroundJob {
    std::function<nlohmann::json()> work;
    std::function<void(Outcome)> done;
    Outcome outcome;
};

void run_job(GTask*, gpointer, gpointer data, GCancellable*) {
    auto* job = static_cast<BackgroundJob*>(data);
    try {
        // Any std::exception becomes a rejection, and value is left null.
        job->outcome.value = job->work();
    } catch (const std::exception& error) {
        job->outcome.ok = false;
        job->outcome.error = error.what();
    }
}

void job_finished(GObject*, GAsyncResult* result, gpointer) {
    auto* job = static_cast<BackgroundJob*>(g_task_get_task_data(G_TASK(result)));
    // Taken out so that whatever `done` holds is released here, on the main thread.
    auto done = std::move(job->done);
    job->done = nullptr;
    done(std::move(job->outcome));
}

}  // namespace

void post_to_main(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    // A null context means the default main context, and the boxed function is freed by the
    // destroy notify.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void run_in_background(std::function<nlohmann::json()> work, std::function<void(Outcome)> done) {
    auto* job = new BackgroundJob{std::move(work), std::move(done), {}};
    GTask* task = g_task_new(nullptr, nullptr, job_finished, nullptr);
    g_task_set_task_data(task, job, [](gpointer data) { delete static_cast<BackgroundJob*>(data); });
    g_task_run_in_thread(task, run_job);
    // The running task holds its own reference, so dropping this one keeps the job alive until
    // job_finished has run.
    g_object_unref(task);
}

std::string to_json_text(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kartello::host
