// The one rule by which a name that comes from outside (a listing line, a folder a server
// reports, a name after a site's percent decoding, a cloud service's item title) becomes a local
// path: it must name one item directly inside the folder the user chose. Every client that
// writes local files (downloads of every protocol, the transfer queue) goes through it.
#pragma once

#include <QString>

enum class LocalNameProblem {
    None,
    Empty,     // "" names no item
    Dot,       // "." and ".." name the folder itself or its parent
    Separator, // a "/" would reach into another folder
    Nul,       // a NUL would cut the path short at the system call
    Outside,   // the joined path does not stay inside the folder
};

// Why the name cannot name an item inside a local folder; None when it can.
LocalNameProblem CheckLocalItemName(const QString& name);

// The path of `name` directly inside `folder`, or a null string when the name is refused or the
// joined path would not stay inside the folder; `problem` (optional) says why. The folder itself
// is the caller's (the user's choice) and is taken as it stands.
QString ConfinedLocalPath(const QString& folder, const QString& name, LocalNameProblem* problem = nullptr);

// The localisation key of a refusal's reason (None gives "").
const char* LocalNameProblemKey(LocalNameProblem problem);
