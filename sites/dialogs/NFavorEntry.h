// The sheet that names a new favourite ("FavoriteMgr"): a name of the user's own (choice 1, the
// last part of the path proposed) or the full path (choice 2, remembered in FavorPrefStatic for
// next time). OK ends with 1, Cancel with 2; iName holds the chosen name after OK.
#pragma once

#include "common/alerts/NSheet.h"

#include <QString>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QRadioButton;

class NFavorEntry : public NSheet {
    Q_OBJECT
public:
    NFavorEntry();

    // The proposed name and the full path shown.
    void SetEdit(const QString& name, const QString& fullPath);
    // The choice of the radio buttons (1 own name, 2 the full path).
    void RadioChanged(int tag);
    void ButtonPressed(QAbstractButton* sender) override;

    QLineEdit* iFavorName = nullptr;
    QLabel* iStatic = nullptr;
    QButtonGroup* iRadio = nullptr;
    QString iName;
};
