// What runs once before the application's event loop: the start is recorded, broken pipes stop
// ending the process, settings and stores of older versions are brought up to date, the data and
// cache folders are made, and the application delegate is created.
//
// Migrations never delete what they cannot read: such a value or file is set aside under a new
// name and the log says so.
#pragma once

#include <QString>

class NInitializer {
public:
    // InitializeMain:argv: — always true.
    static bool InitializeMain(int argc, char** argv);

    // Step 3: "PrevVersion" and the migrations by the stored "Version".
    static void MigrateSettings();
    // The list of text extensions of an older version, merged into "DownAsTxt34".
    static void ConvertTxtExt();
    // Step 4: the older data folder copied into place and its site store split.
    static void CopyOlderDataFolder();
    // Splits <folder>/Bookmarks into CloudBookmarks (the user's groups) and SpecGroups (the
    // special groups but group 10); the file Bookmarks stays. False when either part failed.
    static bool SplitBookmarksForSpecGroupsAt(const QString& folder);
    // Deletes the groups the condition (an SQL condition on the store's sort index column)
    // selects; false when the store has no groups table or cannot be changed.
    static bool DeleteGroups(const QString& storePath, const char* condition);
    // Step 6: the transfer window's column layout.
    static void CheckTransferColumns();
    // The data, cache and listing-database folders exist afterwards.
    static void CreareBDFolder();

    // Moves what stands at the path to a free name beside it ("<path>.set-aside", then with a
    // number) and logs it; the new path, or "" when it could not be moved.
    static QString SetAside(const QString& path);

    // SIGPIPE and SIGUSR1 (the peer-server status request), whose handler only writes a byte to
    // a pipe that the event loop reads.
    static void InstallSignalHandlers();
    // How many SIGUSR1 requests the event loop has taken.
    static int PeerStatusRequests();
};
