// Operations with administrator rights, for the local items the system refused: the program's
// own small helper of fixed operations (copy, move, make folder, remove) run through pkexec,
// which asks the user's authentication agent. The helper lives at a fixed path owned by root
// (installed by `make install-helper`), never in the build tree; its polkit action asks for an
// administrator every time. Paths go after "--", as arguments, never through a shell.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace NPrivilegedHelper {

// Where the helper is installed, and its polkit action.
QString HelperPath();
QString PolicyAction();
// The arguments of the helper for an operation: the operation, "--", the paths.
QStringList Arguments(const QString& operation, const QStringList& paths);
// Runs the helper through pkexec and waits (on a worker thread) until it ends or `stop` says so
// (then it is ended within a second). "" on success, else a text for the user: no pkexec, no
// helper, no authentication agent or authentication refused, or the helper's own error.
QString Run(const QString& operation, const QStringList& paths, const std::function<bool()>& stop);

} // namespace NPrivilegedHelper
