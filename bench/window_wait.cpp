/*
 * Subscribes to changes among the root window's children, then reads X events until one reports a
 * mapped window or time runs out. A failed connection stays null, and Drain and
 * WaitForMappedWindow use it unchecked, so Ok() must be true first. Mappings still queued count
 * too unless Drain discards them.
 */
#include "window_wait.h"

#include <cstdlib>
#include <poll.h>
#include <time.h>
#include <xcb/xcb.h>

namespace {
double Now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
} // namespace

struct WindowWatch::State {
    xcb_connection_t* connection = nullptr;
};

WindowWatch::WindowWatch() : state_(std::make_unique<State>()) {
    if (!std::getenv("DISPLAY"))
        return;
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns an object even on failure, which still has to be released.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem > 0; ++i)
        xcb_screen_next(&it);
    // The root's children are the top-level windows: their mapping is told.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, it.data->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    state_->connection = c;
}

WindowWatch::~WindowWatch() {
    if (state_->connection)
        xcb_disconnect(state_->connection);
}

bool WindowWatch::Ok() const {
    return state_->connection != nullptr;
}

void WindowWatch::Drain() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(state_->connection))
        std::free(e);
}

bool WindowWatch::WaitForMappedWindow(double timeoutSeconds) {
    const double end = Now() + timeoutSeconds;
    pollfd fd{xcb_get_file_descriptor(state_->connection), POLLIN, 0};
    for (;;) {
        // Empty the queue before polling: events xcb has already read no longer make the socket
        // readable.
        while (xcb_generic_event_t* e = xcb_poll_for_event(state_->connection)) {
            // The top bit marks events sent by another client, so it is masked off.
            const bool mapped = (e->response_type & 0x7F) == XCB_MAP_NOTIFY &&
                                !reinterpret_cast<xcb_map_notify_event_t*>(e)->override_redirect;
            std::free(e);
            if (mapped)
                return true;
        }
        // The poll rounds up: 0.0004 s left waits 1 ms instead of spinning at 0.
        const double left = end - Now();
        if (left <= 0 || xcb_connection_has_error(state_->connection))
            return false;
        ::poll(&fd, 1, int(left * 1000) + 1);
    }
}
