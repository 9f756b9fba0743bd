// A search of a local folder by a name pattern in which '*' stands for any run of characters,
// compared without regard to case. It runs on the caller's thread and reports each match to
// its owner's callback. Symbolic links are reported but never entered.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>

// Called with the matching item and whether it is a folder, or with no item to ask whether to
// stop; true stops the search.
using LocalSearchCallback = bool (*)(void* owner, const QUrl* item, bool isFolder);

class LocalSearchSpec {
public:
    LocalSearchSpec() = default;
    virtual ~LocalSearchSpec() = default;

    // `packages`: look into packages, of which this system has none.
    void Init(const QString& pattern, LocalSearchCallback callback, void* owner, bool subfolders,
              bool invisible, bool packages);
    void SetPattern(const QString& pattern);

    // True when the folder was walked to its end; false when it cannot be opened, there is no
    // callback, or the callback stopped it. Folders below that cannot be opened are left out.
    bool SearchFolder(const QString& path);

    // The pieces between the stars appear in order without overlapping; the first starts the
    // name unless the pattern starts with '*', the last ends it unless the pattern ends with
    // '*'. With no pattern every name matches; a null name never does.
    bool MatchesName(const QString& name) const;

    LocalSearchCallback iCallback = nullptr;
    void* iOwner = nullptr;
    bool iSubfolders = false;
    bool iInvisible = false;
    bool iPackages = false;
    QString iPattern;
    bool iLeadingStar = false;
    bool iTrailingStar = false;
    QStringList iPieces; // the pattern split at every '*', empty pieces included
    int32_t iPieceCount = 0;
    int32_t iFolderMatches = 0;
    int32_t iFileMatches = 0;
};
