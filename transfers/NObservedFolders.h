// The observed folders: local folders whose new files are uploaded. Until watching exists the
// manager watches nothing, so start-up and quit never enter observer mode for it.
#pragma once

#include <QObject>
#include <QVariantList>

class NObservedFolders : public QObject {
    Q_OBJECT
public:
    explicit NObservedFolders(QObject* parent = nullptr);
    ~NObservedFolders() override;

    // Whether any folder is being watched.
    bool IsWatchingFolders() const { return iWatching; }
    // Writes ObservedFolders.dat; nothing is observed yet, so nothing is written.
    void SaveOFolders() {}

    // A queued upload of an observed file ended in the state; nothing is observed yet.
    void SetOFile(const QVariantList&, int) {}

private:
    bool iWatching = false;
};
