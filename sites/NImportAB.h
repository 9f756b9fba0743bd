// Import of sites: a file chosen by the user, either a site store or an archive written by
// Export, is opened as a second store to read only and shown in a panel ("ImportAB") with its
// groups and the sites of the selected group; the chosen groups and sites are copied into the
// user's store as new groups (a batch group stays one) with new sites. The file comes from
// anywhere: its size is bounded, an archive is unpacked with checks (NZIP), the store is opened
// defensively and refused with its reason when it is not a plain site store. No password or
// secret reference comes along: the copies have none, and the user is told once which imported
// sites have a user name and so will need their password.
#pragma once

#include "common/alerts/NSheet.h"

#include <QPointer>
#include <QString>
#include <memory>

class NGroupNode;
class NServerNode;
class ObjectStore;
class QLabel;
class QListWidget;
class QWidget;

class NImportAB : public NSheet {
    Q_OBJECT
public:
    // The largest file taken (a store, or an archive).
    static constexpr qint64 kMaxImportFile = 64LL * 1024 * 1024;

    NImportAB();
    ~NImportAB() override;

    // Asks for the file, on `window` (the site manager's); the importer goes when it is done.
    void ImportForWindow(QWidget* window);
    // The chosen file: opens it and shows the panel, or shows why it cannot be imported. False
    // when it cannot (the importer then goes).
    bool ImportFile(const QString& path);
    // The panel's buttons: 1 imports the selection, 2 everything, 0 cancels.
    void ButtonPressed(QAbstractButton* sender) override;
    void ImportDone(int code);

    QLabel* iLabel = nullptr;
    QListWidget* iTV0 = nullptr;       // groups
    QListWidget* iTableView = nullptr; // sites of the selected group

private:
    bool OpenStore(QString* error, const QString& path);
    void BuildPanel();
    void ShowWindow();
    void GroupSelectionChanged();
    QList<NGroupNode*> ImportedGroups() const;
    QList<NServerNode*> SitesOf(NGroupNode* group) const;
    void Finish();

    QPointer<QWidget> iMainWindow;
    std::unique_ptr<ObjectStore> iContainer;
    QString iWorkFolder; // the unpacked or copied files, removed with the importer
    QString iChosenName;
    bool iPressed = false;
};
