// The observed folders: local folders whose new files are uploaded. Until watching exists the
// manager watches nothing, so start-up and quit never enter observer mode for it.
#pragma once

#include <QObject>

class NObservedFolders : public QObject {
    Q_OBJECT
public:
    explicit NObservedFolders(QObject* parent = nullptr);
    ~NObservedFolders() override;

    // Whether any folder is being watched.
    bool IsWatchingFolders() const { return iWatching; }
    // Writes ObservedFolders.dat; nothing is observed yet, so nothing is written.
    void SaveOFolders() {}

    // Lets a caller (a test) stand in for folders being watched.
    void SetWatchingForTesting(bool watching) { iWatching = watching; }

private:
    bool iWatching = false;
};
