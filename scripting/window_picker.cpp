// The window under the mouse on an X11 desktop, read through the display connection Qt already holds.
// A desktop without it (Wayland, offscreen) gives no picker: no program may look at another's windows
// there.

#include <qguiapplication_platform.h>

#include <QFileInfo>
#include <QGuiApplication>

#include "scripting/catch_object.h"

#if defined(HALVEX_HAVE_XCB)
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#endif

namespace halvex {

#if defined(HALVEX_HAVE_XCB)
namespace {

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

QByteArray property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name, xcb_atom_t type) {
    if (name == XCB_ATOM_NONE) return {};
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, type, 0, 1024), nullptr));
    if (!r) return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(r.get())),
                      xcb_get_property_value_length(r.get()));
}

// WM_CLASS holds the instance and the class name, each ended by a zero: the class is the second.
QString wmClass(xcb_connection_t* c, xcb_window_t w) {
    const QList<QByteArray> parts = property(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING).split('\0');
    return parts.size() >= 2 ? QString::fromLocal8Bit(parts.at(1)) : QString();
}

QString wmTitle(xcb_connection_t* c, xcb_window_t w) {
    const QByteArray utf8 = property(c, w, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"));
    if (!utf8.isEmpty()) return QString::fromUtf8(utf8);
    return QString::fromLocal8Bit(property(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING));
}

std::optional<PickedWindow> windowUnderMouse(xcb_connection_t* c, xcb_window_t root) {
    // From the root down to the deepest window under the pointer; the top-level window is the first
    // on the way down that the window manager knows by its class.
    std::vector<xcb_window_t> chain;
    xcb_window_t w = root;
    for (int depth = 0; depth < 32; ++depth) {
        Reply<xcb_query_pointer_reply_t> r(xcb_query_pointer_reply(c, xcb_query_pointer(c, w), nullptr));
        if (!r || r->child == XCB_WINDOW_NONE) break;
        w = r->child;
        chain.push_back(w);
    }
    if (chain.empty()) return std::nullopt;
    std::size_t top = 0;
    while (top < chain.size() && wmClass(c, chain[top]).isEmpty()) ++top;
    if (top == chain.size()) top = 0;
    PickedWindow picked;
    picked.className = wmClass(c, chain[top]);
    picked.title = wmTitle(c, chain[top]);
    const xcb_window_t deepest = chain.back();
    picked.child = deepest != chain[top] && top + 1 < chain.size();
    if (picked.child) {
        picked.childClass = wmClass(c, deepest);
        picked.childTitle = wmTitle(c, deepest);
        picked.childId = QString::number(deepest);
    }
    const QByteArray pid = property(c, chain[top], atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL);
    if (pid.size() == 4) {
        std::uint32_t value = 0;
        std::memcpy(&value, pid.constData(), 4);
        picked.executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(value)).symLinkTarget();
    }
    return picked;
}

}  // namespace

std::function<std::optional<PickedWindow>()> desktopWindowPicker() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return {};
    xcb_connection_t* c = x11->connection();
    const xcb_setup_t* setup = xcb_get_setup(c);
    const xcb_screen_iterator_t screen = xcb_setup_roots_iterator(setup);
    if (!screen.rem) return {};
    const xcb_window_t root = screen.data->root;
    return [c, root] { return windowUnderMouse(c, root); };
}

#else

std::function<std::optional<PickedWindow>()> desktopWindowPicker() { return {}; }

#endif

}  // namespace halvex
