// Rows dragged out of a remote pane to a file manager, through the X direct-save protocol
// (XdndDirectSave0): the drag offers the type and puts a suggested file name on its source
// window; a target that supports it writes back the file URI where it wants the item and asks
// for the type, and the pane's answer ("S" taken, "E" refused) starts the downloads into that
// folder. Targets without it are offered nothing they can take.
//
// Main thread only. Off X11 (and in tests) a stand-in plays the window property.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace NDirectSave {

inline constexpr char kFormat[] = "XdndDirectSave0";

// Whether drags here can offer direct save: the X11 platform, or a stand-in.
bool Available();
// While a drag runs: the suggested name on the drag's source window.
void Offer(const QString& name);
// The URI the target wrote back, or empty.
QByteArray Answer();
// The drag ended: the property goes.
void Withdraw();

// A file name made of a server's name: never a path, never "." or "..".
QString SuggestedName(const QString& serverName);
// The local folder a target's URI names (the folder of the file it asks for), or empty when
// the URI is no local file of this machine.
QString FolderOf(const QByteArray& uri);

// Stands in for the source window's property (null: the platform's again).
struct StandIn {
    std::function<void(const QString& name)> offer;
    std::function<QByteArray()> answer;
};
void SetStandIn(StandIn* standIn);

} // namespace NDirectSave
