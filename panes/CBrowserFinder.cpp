/*
 * Tests a name against a wildcard pattern: the constructor cuts the pattern at each '*', and the
 * match looks for the pieces from left to right in the name.
 */
#include "panes/CBrowserFinder.h"

CBrowserFinder::CBrowserFinder(const QString& pattern)
    : iPattern(pattern), iPieces(pattern.split(QLatin1Char('*'))),
      iLeadingStar(pattern.startsWith(QLatin1Char('*'))), iTrailingStar(pattern.endsWith(QLatin1Char('*'))) {}

bool CBrowserFinder::Matches(const QString& name) const {
    if (iPieces.isEmpty()) return true;
    if (name.isNull()) return false;
    qsizetype position = 0;
    for (qsizetype j = 0; j < iPieces.size(); ++j) {
        const QString& piece = iPieces[j];
        if (piece.isEmpty()) continue;
        const qsizetype found = name.indexOf(piece, position, Qt::CaseInsensitive);
        if (found < 0) return false;
        // Without a leading '*' the first piece has to start the name: "ab*" takes "abc" but not
        // "xab".
        if (j == 0 && !iLeadingStar && found != 0) return false;
        position = found + 1;
    }
    if (!iTrailingStar && !name.endsWith(iPieces.last(), Qt::CaseSensitive)) return false;
    return true;
}
