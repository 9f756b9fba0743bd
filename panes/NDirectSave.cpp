#include "panes/NDirectSave.h"

#include <QDir>
#include <QGuiApplication>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace NDirectSave {
namespace {

StandIn* gStandIn = nullptr;
QString gOffered;
xcb_window_t gWindow = XCB_NONE;
// The answer of a URI longer than any path the system takes is refused.
constexpr uint32_t kMaxUriWords = 4096 / 4;

xcb_connection_t* Connection() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// The window a drag of this program sends its messages from: the owner of the drag's selection,
// which the toolkit sets when its drag loop begins.
xcb_window_t DragWindow(xcb_connection_t* c) {
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, Atom(c, "XdndSelection")), nullptr);
    const xcb_window_t window = reply ? reply->owner : xcb_window_t(XCB_NONE);
    std::free(reply);
    return window;
}

void WriteOffer() {
    xcb_connection_t* c = Connection();
    if (!c || gOffered.isEmpty()) return;
    gWindow = DragWindow(c);
    if (gWindow == XCB_NONE) return;
    const QByteArray name = gOffered.toUtf8();
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, gWindow, Atom(c, kFormat), Atom(c, "text/plain"), 8,
                        uint32_t(name.size()), name.constData());
    xcb_flush(c);
}

} // namespace

bool Available() {
    return gStandIn || Connection();
}

void Offer(const QString& name) {
    gOffered = name;
    if (gStandIn) {
        if (gStandIn->offer) gStandIn->offer(name);
        return;
    }
    // The drag's window owns the selection once the drag loop runs: the name goes there on the
    // loop's first turn.
    if (Connection()) QTimer::singleShot(0, qApp, [] { WriteOffer(); });
}

QByteArray Answer() {
    if (gStandIn) return gStandIn->answer ? gStandIn->answer() : QByteArray();
    xcb_connection_t* c = Connection();
    if (!c || gWindow == XCB_NONE) return {};
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, gWindow, Atom(c, kFormat), XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxUriWords),
        nullptr);
    QByteArray uri;
    if (reply && reply->format == 8 && reply->bytes_after == 0)
        uri = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                         xcb_get_property_value_length(reply));
    std::free(reply);
    // What the target wrote is the name it suggested back unless it wrote a URI.
    return uri == gOffered.toUtf8() ? QByteArray() : uri;
}

void Withdraw() {
    gOffered.clear();
    xcb_connection_t* c = gStandIn ? nullptr : Connection();
    if (c && gWindow != XCB_NONE) {
        xcb_delete_property(c, gWindow, Atom(c, kFormat));
        xcb_flush(c);
    }
    gWindow = XCB_NONE;
}

QString SuggestedName(const QString& serverName) {
    QString name = serverName.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    name.remove(QChar(0));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("download");
    return name;
}

QString FolderOf(const QByteArray& uri) {
    const QUrl url = QUrl::fromEncoded(uri.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("file") || url.hasQuery() || url.hasFragment())
        return {};
    const QString host = url.host();
    if (!host.isEmpty() && host != QLatin1String("localhost") &&
        host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) != 0)
        return {};
    const QString path = url.path();
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0))) return {};
    // The target names a file in the folder it wants; the folder is all before its name.
    const int slash = int(path.lastIndexOf(QLatin1Char('/')));
    return QDir::cleanPath(slash == 0 ? QStringLiteral("/") : path.left(slash));
}

void SetStandIn(StandIn* standIn) {
    gStandIn = standIn;
}

} // namespace NDirectSave
