/*
 * Builds the sheet that names a favourite and works out the name chosen in it. The caller fills it
 * with SetEdit after construction, RadioChanged keeps the name field in step with the choice, and
 * ButtonPressed writes the result to iName before the base class handles the button. The button
 * ids 1 and 2 tie these steps together and also map to the stored preference.
 */
#include "sites/dialogs/NFavorEntry.h"

#include "common/alerts/NSheetDialog.h"
#include "common/prefs/NPrefs.h"
#include "platform/Localization.h"

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

NFavorEntry::NFavorEntry() {
    InitWithNib(QStringLiteral("FavoriteMgr"));
    auto* layout = new QVBoxLayout(iWindow);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(8);
    auto* title = new QLabel(Localization::Text(QStringLiteral(MLOC("FavNameTitle"))), iWindow);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);

    iRadio = new QButtonGroup(iWindow);
    auto* own = new QRadioButton(Localization::Text(QStringLiteral(MLOC("FavOwnName"))), iWindow);
    own->setObjectName(QStringLiteral("FavOwnName"));
    iFavorName = new QLineEdit(iWindow);
    iFavorName->setObjectName(QStringLiteral("FavName"));
    iFavorName->setMinimumWidth(360);
    auto* full = new QRadioButton(Localization::Text(QStringLiteral(MLOC("FavFullPath"))), iWindow);
    full->setObjectName(QStringLiteral("FavFullPath"));
    iStatic = new QLabel(iWindow);
    iStatic->setObjectName(QStringLiteral("FavPath"));
    iStatic->setTextInteractionFlags(Qt::TextSelectableByMouse);
    iStatic->setWordWrap(true);
    // These ids are what checkedId() and idClicked report; RadioChanged, SetEdit and ButtonPressed
    // compare against them, so they must change together.
    iRadio->addButton(own, 1);
    iRadio->addButton(full, 2);
    layout->addWidget(own);
    auto* nameRow = new QHBoxLayout;
    nameRow->setContentsMargins(22, 0, 0, 0);
    nameRow->addWidget(iFavorName);
    layout->addLayout(nameRow);
    layout->addWidget(full);
    auto* pathRow = new QHBoxLayout;
    pathRow->setContentsMargins(22, 0, 0, 0);
    pathRow->addWidget(iStatic);
    layout->addLayout(pathRow);
    layout->addSpacing(6);
    AddOkCancelRow(layout);

    connect(iRadio, &QButtonGroup::idClicked, this, &NFavorEntry::RadioChanged);
    const bool fullPath = NPrefs::Shared() && NPrefs::Shared()->FavorPrefStatic();
    iRadio->button(fullPath ? 2 : 1)->setChecked(true);
    // idClicked comes from a user's click and not from setChecked(), so the field's first state
    // has to be set by hand. Without preferences the choice falls back to 1, the user's own name.
    RadioChanged(fullPath ? 2 : 1);
}

void NFavorEntry::SetEdit(const QString& name, const QString& fullPath) {
    iFavorName->setText(name);
    iStatic->setText(fullPath);
    // The constructor selected an empty field, so the new text is selected here to let typing
    // replace it. With the full path chosen the field is disabled and is left alone.
    if (iRadio->checkedId() == 1) iFavorName->selectAll();
}

void NFavorEntry::RadioChanged(int tag) {
    if (tag == 2) {
        iFavorName->clearFocus();
        iFavorName->setEnabled(false);
        return;
    }
    iFavorName->setEnabled(true);
    iFavorName->setFocus();
    iFavorName->selectAll();
}

// Only the button tagged 1 stores the preference and fills iName; another button leaves both as
// they were. The base call comes last, so iName is ready for whatever runs when the sheet ends.
void NFavorEntry::ButtonPressed(QAbstractButton* sender) {
    if (sender && sender->property("tag").toInt() == 1) {
        const bool fullPath = iRadio->checkedId() == 2;
        if (NPrefs* prefs = NPrefs::Shared()) prefs->SetFavorPrefStatic(fullPath);
        iName = fullPath ? iStatic->text() : iFavorName->text();
    }
    NSheet::ButtonPressed(sender);
}
