/*
 * Joins a folder and an item name into a path after checking the name, and maps refusals to
 * message keys. The name is checked alone first, then the joined path is compared with the folder.
 * It all works on text: the file system is not consulted, so the folder need not exist.
 */
#include "engine/local/LocalConfinement.h"

#include "platform/Localization.h"

#include <QDir>

// The first match decides the reason: "../x" is reported as Separator, since only the exact names
// "." and ".." count as Dot. "..." passes.
LocalNameProblem CheckLocalItemName(const QString& name) {
    if (name.isEmpty()) return LocalNameProblem::Empty;
    if (name == QLatin1String(".") || name == QLatin1String("..")) return LocalNameProblem::Dot;
    if (name.contains(QChar(u'\0'))) return LocalNameProblem::Nul;
    if (name.contains(QLatin1Char('/'))) return LocalNameProblem::Separator;
    return LocalNameProblem::None;
}

QString ConfinedLocalPath(const QString& folder, const QString& name, LocalNameProblem* problem) {
    LocalNameProblem found = CheckLocalItemName(name);
    QString path;
    if (found == LocalNameProblem::None) {
        // Joining to an empty folder would give "/name", an item in the root directory.
        if (folder.isEmpty()) {
            found = LocalNameProblem::Outside;
        } else {
            path = folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
            // The name passed the rule above, so this holds by construction; it stays as the
            // last word in case the rule is ever loosened.
            const QString base = QDir::cleanPath(folder);
            const QString joined = QDir::cleanPath(path);
            // The closing slash makes the match end at a whole folder name: with base "/data/y",
            // "/data/yz" does not match but "/data/y/f" does. The root already ends in one. The
            // cleaned forms serve the comparison only; the caller gets the path as joined.
            const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
            if (!joined.startsWith(prefix) || joined.size() <= prefix.size()) {
                found = LocalNameProblem::Outside;
                path = QString();
            }
        }
    }
    // Written on success too, so a caller's variable never keeps an earlier reason.
    if (problem) *problem = found;
    return found == LocalNameProblem::None ? path : QString();
}

const char* LocalNameProblemKey(LocalNameProblem problem) {
    switch (problem) {
    case LocalNameProblem::None:
        return "";
    case LocalNameProblem::Empty:
        return MLOC("LocalNameEmpty");
    case LocalNameProblem::Dot:
        return MLOC("LocalNameDot");
    case LocalNameProblem::Separator:
        return MLOC("LocalNameSeparator");
    case LocalNameProblem::Nul:
        return MLOC("LocalNameNul");
    case LocalNameProblem::Outside:
        return MLOC("LocalNameOutside");
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers can warn
    // when a new reason lacks a key.
    return "";
}
