/*
 * Walks a folder depth first and reports the items whose name matches a '*' pattern. SetPattern
 * cuts the pattern into pieces, SearchFolder checks the start folder, and SearchIn calls itself
 * for subfolders, testing names with MatchesName. The owner's callback both receives matches and
 * decides whether to go on, and Outcome carries a stop up through the levels. The match counts are
 * cleared in Init alone, so repeated searches add up.
 */
#include "engine/local/LocalSearch.h"

#include "engine/local/LocalWalkFolder.h"

#include <QFile>
#include <new>
#include <sys/stat.h>

using LocalWalkFolder::Ancestors;

namespace {

struct SearchWalk {
    LocalSearchSpec& search;
    Ancestors ancestors;
};

enum class Outcome { Done, NotOpened, Stopped };

Outcome SearchIn(SearchWalk& walk, const std::string& folder) {
    LocalSearchSpec& search = walk.search;
    std::vector<std::string> names;
    if (!LocalWalkFolder::ReadNames(folder, names)) return Outcome::NotOpened;
    for (const std::string& name : names) {
        if (!search.iInvisible && name.front() == '.') continue;
        // Asked before every name not skipped as hidden, so a stop is noticed even where nothing
        // matches.
        if (search.iCallback(search.iOwner, nullptr, false)) return Outcome::Stopped;
        const std::string child = LocalWalkFolder::Child(folder, name);
        struct stat st {};
        if (::lstat(child.c_str(), &st) != 0) continue;
        const bool isFolder = S_ISDIR(st.st_mode);
        if (search.MatchesName(QFile::decodeName(QByteArray::fromStdString(name)))) {
            const QUrl url = QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(child)));
            // The match that stops the search is reported but not counted.
            if (search.iCallback(search.iOwner, &url, isFolder)) return Outcome::Stopped;
            ++(isFolder ? search.iFolderMatches : search.iFileMatches);
        }
        // Packages do not exist here, so only the subfolder option leads downwards.
        if (isFolder && search.iSubfolders && walk.ancestors.Enter(st)) {
            const Outcome below = SearchIn(walk, child);
            // Runs before the outcome is looked at, so that a stop below leaves the ancestors
            // balanced too.
            walk.ancestors.Leave();
            if (below == Outcome::Stopped) return Outcome::Stopped;
        }
    }
    return Outcome::Done;
}

} // namespace

void LocalSearchSpec::Init(const QString& pattern, LocalSearchCallback callback, void* owner, bool subfolders,
                           bool invisible, bool packages) {
    iCallback = callback;
    iOwner = owner;
    iSubfolders = subfolders;
    iInvisible = invisible;
    iPackages = packages;
    iFolderMatches = iFileMatches = 0;
    SetPattern(pattern);
}

void LocalSearchSpec::SetPattern(const QString& pattern) {
    iPattern = pattern;
    iLeadingStar = pattern.startsWith(QLatin1Char('*'));
    iTrailingStar = pattern.endsWith(QLatin1Char('*'));
    iPieces = pattern.split(QLatin1Char('*'));
    iPieceCount = static_cast<int32_t>(iPieces.size());
}

bool LocalSearchSpec::MatchesName(const QString& name) const {
    if (name.isNull()) return false;
    QStringList pieces;
    for (const QString& piece : iPieces)
        if (!piece.isEmpty()) pieces.append(piece);
    if (pieces.isEmpty()) return true;
    qsizetype from = 0;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QString& piece = pieces[i];
        const bool first = i == 0;
        const bool last = i == pieces.size() - 1;
        qsizetype at;
        // Example: "ab*ba" and the name "aba". The first piece ends at 2, the last would have to
        // start at 1, and the overlap is refused. Without any star the single piece is both first
        // and last, so it must fill the whole name.
        if (last && !iTrailingStar) {
            // The last piece must end the name, so look for it there.
            at = name.size() - piece.size();
            if (at < from || !name.endsWith(piece, Qt::CaseInsensitive)) return false;
        } else {
            // The leftmost find leaves the most room for later pieces.
            at = name.indexOf(piece, from, Qt::CaseInsensitive);
            if (at < 0) return false;
        }
        if (first && !iLeadingStar && at != 0) return false;
        from = at + piece.size();
    }
    return true;
}

bool LocalSearchSpec::SearchFolder(const QString& path) {
    if (!iCallback || path.isEmpty()) return false;
    try {
        const std::string folder = QFile::encodeName(path).toStdString();
        struct stat st {};
        // stat follows a link here, so the start folder may be a link; SearchIn uses lstat and
        // does not enter links.
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        SearchWalk walk{*this, {}};
        walk.ancestors.Enter(st);
        return SearchIn(walk, folder) == Outcome::Done;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
