// Keeping the note off the taskbar and the pager. Qt::Tool would do it on
// some desktops, but on X11 taskbars still list such windows and it turns off
// quitting on close, so the EWMH states are set directly there.

#include "native.h"

#include <QGuiApplication>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#ifdef EDGENOTE_HAVE_XCB
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

xcb_connection_t* Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

std::vector<xcb_atom_t> States(xcb_connection_t* c, xcb_window_t window, xcb_atom_t netWmState) {
    std::vector<xcb_atom_t> atoms;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, netWmState, XCB_ATOM_ATOM, 0, 1024), nullptr);
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        atoms.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    free(reply);
    return atoms;
}

}  // namespace
#endif

void qtlayer::SetSkipTaskbar(QWidget* window, bool skip) {
    window->setProperty("edgenote.skipTaskbar", skip);
    // Creating the native window early (winId()) leaves Qt unsure of where an
    // unmapped window is; the form applies the state once its window exists.
    if (!window->internalWinId()) return;
#ifdef EDGENOTE_HAVE_XCB
    xcb_connection_t* c = Connection();
    if (!c) return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t state = Atom(c, "_NET_WM_STATE");
    const xcb_atom_t taskbar = Atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    const xcb_atom_t pager = Atom(c, "_NET_WM_STATE_SKIP_PAGER");
    if (!window->isVisible()) {
        // Not mapped yet: the window manager reads the property when it maps it.
        std::vector<xcb_atom_t> atoms = States(c, id, state);
        for (xcb_atom_t a : {taskbar, pager}) {
            const bool present = std::find(atoms.begin(), atoms.end(), a) != atoms.end();
            if (skip && !present) atoms.push_back(a);
            if (!skip && present) atoms.erase(std::find(atoms.begin(), atoms.end(), a));
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                            static_cast<uint32_t>(atoms.size()), atoms.data());
    } else {
        // Mapped: ask the window manager, as EWMH requires.
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = state;
        event.data.data32[0] = skip ? 1 : 0;  // add or remove
        event.data.data32[1] = taskbar;
        event.data.data32[2] = pager;
        event.data.data32[3] = 1;  // from an ordinary application
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    }
    xcb_flush(c);
#endif
}

bool qtlayer::SkipsTaskbar(QWidget* window) {
#ifdef EDGENOTE_HAVE_XCB
    if (xcb_connection_t* c = Connection(); c && window->internalWinId()) {
        const auto atoms = States(c, static_cast<xcb_window_t>(window->winId()), Atom(c, "_NET_WM_STATE"));
        return std::find(atoms.begin(), atoms.end(), Atom(c, "_NET_WM_STATE_SKIP_TASKBAR")) != atoms.end();
    }
#endif
    return window->property("edgenote.skipTaskbar").toBool();
}
