// Keeping the note off the taskbar and the pager. Qt::Tool would do it on
// some desktops, but on X11 taskbars still list such windows and it turns off
// quitting on close, so the EWMH states are set directly there: on a window
// about to be mapped as a property, which the window manager reads when it
// maps it (it drops a request for a window it does not manage yet), on a
// mapped one as a request to the window manager. The frame watch lives here
// too, as the other piece of X11 that Qt leaves out.

#include "native.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QPointer>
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

// A child of the application, so that it goes with it.
class FrameWatch : public QObject, public QAbstractNativeEventFilter {
public:
    FrameWatch(xcb_atom_t extents, QObject* parent) : QObject(parent), extents_(extents) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
        if (notify->atom != extents_) return false;
        const xcb_window_t window = notify->window;
        // After Qt itself has seen the event and forgotten the old frame.
        QMetaObject::invokeMethod(qApp, [window] {
            if (auto* form = dynamic_cast<FormWidget*>(QWidget::find(window))) form->WindowSystemMoved();
        }, Qt::QueuedConnection);
        return false;
    }

private:
    xcb_atom_t extents_;
};

}  // namespace
#endif

bool qtlayer::FrameExtents(QWidget* window, QMargins* extents) {
    *extents = QMargins();
#ifdef EDGENOTE_HAVE_XCB
    xcb_connection_t* c = Connection();
    if (!c) return false;
    if (!window->internalWinId()) return true;
    static const xcb_atom_t atom = Atom(c, "_NET_FRAME_EXTENTS");
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, static_cast<xcb_window_t>(window->internalWinId()), atom, XCB_ATOM_CARDINAL, 0, 4),
        nullptr);
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 16) {
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        // left, right, top, bottom
        *extents = QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[3]));
    }
    free(reply);
    return true;
#else
    (void)window;
    return false;
#endif
}

void qtlayer::WatchFrames() {
#ifdef EDGENOTE_HAVE_XCB
    static QPointer<FrameWatch> watch;
    if (watch) return;
    xcb_connection_t* c = Connection();
    if (!c) return;
    watch = new FrameWatch(Atom(c, "_NET_FRAME_EXTENTS"), qApp);
    qApp->installNativeEventFilter(watch);
#endif
}

namespace {

// Mapped, or about to be: Qt maps the native window right after the show
// event, and shows a minimised window as iconic, which counts as mapped.
bool Mapped(QWidget* window) { return window->windowHandle() && window->windowHandle()->isVisible(); }

// Every window of the application that the window manager takes on (the
// forms, message boxes) gets the application's taskbar state on its way to
// the screen; menus and tooltips are never managed.
class TaskbarStateOnShow : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(watched);
        const Qt::WindowType type = w->windowType();
        if (!w->isWindow() || (type != Qt::Window && type != Qt::Dialog)) return false;
        if (w->inherits("QSystemTrayIconSys")) return false;  // docked in the tray, never managed
        if (Application && !Application->GetShowOnTaskbar()) qtlayer::SetSkipTaskbar(w, true);
        return false;
    }
};

}  // namespace

void qtlayer::KeepWindowsOffTaskbar() {
    // The application's child: it goes with the application.
    static QPointer<TaskbarStateOnShow> filter;
    if (filter) return;
    filter = new TaskbarStateOnShow(qApp);
    qApp->installEventFilter(filter);
}

void qtlayer::SetSkipTaskbar(QWidget* window, bool skip) {
    window->setProperty("edgenote.skipTaskbar", skip);
    // No native window yet: the show event that creates it sets the state.
    if (!window->internalWinId()) return;
#ifdef EDGENOTE_HAVE_XCB
    xcb_connection_t* c = Connection();
    if (!c) return;
    const auto id = static_cast<xcb_window_t>(window->internalWinId());
    const xcb_atom_t state = Atom(c, "_NET_WM_STATE");
    const xcb_atom_t taskbar = Atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    const xcb_atom_t pager = Atom(c, "_NET_WM_STATE_SKIP_PAGER");
    if (!Mapped(window)) {
        // Withdrawn: the client sets the property; Qt keeps what it finds
        // there when it adds its own states at mapping.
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
        const auto atoms = States(c, static_cast<xcb_window_t>(window->internalWinId()), Atom(c, "_NET_WM_STATE"));
        return std::find(atoms.begin(), atoms.end(), Atom(c, "_NET_WM_STATE_SKIP_TASKBAR")) != atoms.end();
    }
#endif
    return window->property("edgenote.skipTaskbar").toBool();
}
