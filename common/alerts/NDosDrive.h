// The drive-letter entry of DOS-style servers as a sheet ("DosDrive"). The caller deletes it
// after reading iDrivePath.
#pragma once

#include "common/alerts/NSheet.h"

#include <QString>

class QLineEdit;

class NDosDrive : public NSheet {
    Q_OBJECT
public:
    NDosDrive();

    // The first character typed followed by ":\"; with the field empty the sheet ends as
    // cancelled (2) whichever button was pressed.
    void ButtonPressed(QAbstractButton* sender) override;

    QLineEdit* iDrive = nullptr;
    QString iDrivePath;
};
