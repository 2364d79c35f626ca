#include "platform/stop_signals.hpp"

#include <signal.h>
#include <unistd.h>

namespace kartello::platform {

namespace {

volatile std::sig_atomic_t stop_requested = 0;
unsigned grace = 0;

void request_stop(int) {
    stop_requested = 1;
    ::alarm(grace);
}

}  // namespace

const volatile std::sig_atomic_t& watch_stop_requests(unsigned grace_seconds) {
    grace = grace_seconds;
    struct sigaction action {};
    action.sa_handler = request_stop;
    // The handler is taken down as it runs, so a second request has the default effect.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return stop_requested;
}

}  // namespace kartello::platform
