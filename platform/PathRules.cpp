/*
 * Splits, joins and tidies slash-separated paths as plain text, without asking whether anything
 * exists on disk. The functions that take off, return or add a component first collapse repeated
 * slashes, so their searches can rely on single separators and no trailing one. Splitting into a
 * list and standardizing work on the raw text instead, dropping empty pieces as they go.
 */
#include "platform/PathRules.h"

#include <QDir>

namespace {

// Collapses runs of '/' and drops a trailing '/', keeping a lone root.
QString Clean(const QString& path) {
    QString out;
    out.reserve(path.size());
    for (QChar c : path) {
        if (c == QLatin1Char('/') && out.endsWith(QLatin1Char('/'))) continue;
        out.append(c);
    }
    if (out.size() > 1 && out.endsWith(QLatin1Char('/'))) out.chop(1);
    return out;
}

} // namespace

namespace PathRules {

QString LastComponent(const QString& path) {
    const QString p = Clean(path);
    if (p.isEmpty() || p == QLatin1String("/")) return p;
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? p : p.mid(slash + 1);
}

QString DeletingLastComponent(const QString& path) {
    const QString p = Clean(path);
    if (p.isEmpty() || p == QLatin1String("/")) return p;
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return QString(QLatin1String(""));
    // For "/a" the text before the slash is empty, so the root has to be returned explicitly.
    if (slash == 0) return QStringLiteral("/");
    return p.left(slash);
}

QString AppendingComponent(const QString& path, const QString& component) {
    if (path.isEmpty()) return Clean(component);
    if (component.isEmpty()) return Clean(path);
    return Clean(path + QLatin1Char('/') + component);
}

QStringList Components(const QString& path) {
    QStringList parts;
    if (path.isEmpty()) return parts;
    if (path.startsWith(QLatin1Char('/'))) parts << QStringLiteral("/");
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    parts << pieces;
    // The closing "/" entry needs at least one piece, so "//" gives ["/"] and not the root twice.
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')) && !pieces.isEmpty()) parts << QStringLiteral("/");
    return parts;
}

QString Standardized(const QString& path) {
    QString p = path;
    // "~name/x" matches neither form and stays as it is.
    if (p == QLatin1String("~") || p.startsWith(QLatin1String("~/"))) p.replace(0, 1, QDir::homePath());
    if (p.isEmpty()) return p;
    const bool absolute = p.startsWith(QLatin1Char('/'));
    QStringList out;
    for (const QString& part : p.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".")) continue;
        // Climbing stops at the root: "/a/../../b" becomes "/b". A relative path keeps its "..",
        // because what lies above its start is unknown.
        if (part == QLatin1String("..") && absolute) {
            if (!out.isEmpty()) out.removeLast();
            continue;
        }
        out << part;
    }
    const QString joined = out.join(QLatin1Char('/'));
    return absolute ? QLatin1Char('/') + joined : joined;
}

QString Extension(const QString& path) {
    const QString last = LastComponent(path);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    // ".profile" and "name." have no extension, while "a.tar.gz" has "gz".
    if (dot <= 0 || dot == last.size() - 1) return QString(QLatin1String(""));
    return last.mid(dot + 1);
}

} // namespace PathRules
