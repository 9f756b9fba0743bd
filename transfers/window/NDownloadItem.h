// The sheet that downloads one remote item, by name, into a chosen local folder ("DownFile"):
// the item's name can be edited, the folder chosen with Browse (tag 32). After the sheet the
// caller reads iName (the item typed) and iDstPath (the folder chosen).
#pragma once

#include "common/alerts/NSheet.h"

#include <QString>

class QFileDialog;
class QLineEdit;

class NDownloadItem : public NSheet {
    Q_OBJECT
public:
    static constexpr int kBrowse = 32;

    NDownloadItem();
    ~NDownloadItem() override;

    void SetSrcItem(const QString& name);
    QString iDstPath() const { return iDstPath_; }
    // A null folder shows an empty field.
    void setIDstPath(const QString& folder);
    QString iName() const { return iName_; }
    void setIName(const QString& name) { iName_ = name; }

    void ButtonPressed(QAbstractButton* sender) override;
    // The folder chooser ended: code 1 with the chosen folders (the first one counts).
    void BrowseChoosen(int code, const QStringList& folders);
    // The chooser while it is open (tests answer it).
    QFileDialog* Chooser() const { return iChooser; }

    QLineEdit* iDstItem = nullptr;
    QLineEdit* iSrcItem = nullptr;

private:
    QString iDstPath_;
    QString iName_;
    QFileDialog* iChooser = nullptr;
};
