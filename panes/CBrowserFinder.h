// The name matcher of one pattern selection: the pattern split at every '*', matched without
// regard to case, with an exact end test when the pattern does not end with '*'.
#pragma once

#include <QString>
#include <QStringList>

class CBrowserFinder {
public:
    explicit CBrowserFinder(const QString& pattern);
    bool Matches(const QString& name) const;

private:
    QString iPattern;
    QStringList iPieces;
    bool iLeadingStar = false;
    bool iTrailingStar = false;
};
