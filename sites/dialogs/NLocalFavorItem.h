// What a local item of a favourites menu carries (QAction::data): the path, and the path inside an
// archive while the pane lists one.
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

class NSpec {
public:
    NSpec() = default;
    explicit NSpec(const QString& path) : iPath(path) {}

    QString iPath;
    QByteArray iZipPath;

    // With a path: the other's path is the same. Without: both have the same archive path, or
    // neither has one and the other has no path either.
    bool isEqual(const NSpec& other) const;
    bool operator==(const NSpec& other) const { return isEqual(other); }
};

Q_DECLARE_METATYPE(NSpec)
