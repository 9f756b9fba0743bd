// The path-component rules that local paths follow (and that remote Unix paths borrow):
// one '/' between components, no trailing '/' except on the root.
#pragma once

#include <QString>
#include <QStringList>

namespace PathRules {

// "/a/b/" -> "b", "/" -> "/", "" -> "".
QString LastComponent(const QString& path);

// "/a/b" -> "/a", "/a" -> "/", "/" -> "/", "a" -> "".
QString DeletingLastComponent(const QString& path);

// "/a" + "b" -> "/a/b", "/" + "b" -> "/b", "" + "b" -> "b"; repeated and trailing '/' go.
QString AppendingComponent(const QString& path, const QString& component);

// "/a/b/" -> ["/", "a", "b", "/"], "a//b" -> ["a", "b"].
QStringList Components(const QString& path);

// "~" expanded, "." and "//" removed, ".." folded lexically, no trailing '/'.
QString Standardized(const QString& path);

// The extension after the last '.' of the last component; "" when none.
QString Extension(const QString& path);

} // namespace PathRules
