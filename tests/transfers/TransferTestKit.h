// What the transfer tests share: private settings with the preference model, a window to show
// sheets on, and clicking the buttons of a sheet as a user would.
#pragma once

#include "common/prefs/NPrefs.h"
#include "common/util/NAppHelpUi.h"
#include "platform/UserDefaults.h"
#include "transfers/queue/NQuestionOW.h"
#include "transfers/window/NMTMBrowser.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace transfertest {

// Answers a sheet of the queue that asks about an existing item as a user does: "apply to all",
// Replace (once the sheet is up); other sheets are left alone.
inline void ReplaceForAll(QObject* sheet) {
    if (auto* question = qobject_cast<NQuestionOW*>(sheet))
        QMetaObject::invokeMethod(
            question,
            [question] {
                question->iCheck->setChecked(true);
                question->iReplaceBt->click();
            },
            Qt::QueuedConnection);
}

// The item of a menu with the tag, or null.
inline QAction* ItemTagged(QMenu* menu, int tag) {
    for (QAction* item : menu->actions())
        if (NAppHelpUi::Tag(item) == tag) return item;
    return nullptr;
}

// A right click at the point of a queue list, as the user does it; the menu shown (its items
// enabled as they are when it shows), or null.
inline QMenu* RightClick(NMTMBrowser* list, const QPoint& point) {
    QTest::mousePress(list->viewport(), Qt::RightButton, Qt::NoModifier, point);
    QContextMenuEvent event(QContextMenuEvent::Mouse, point, list->viewport()->mapToGlobal(point));
    QApplication::sendEvent(list->viewport(), &event);
    QTest::mouseRelease(list->viewport(), Qt::RightButton, Qt::NoModifier, point);
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(top); menu && menu->isVisible()) return menu;
    return nullptr;
}

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        NPrefs::RegisterDefaults(UserDefaults::Standard());
        if (!NPrefs::Shared()) iPrefs = std::make_unique<NPrefs>(UserDefaults::Standard());
        iWindow = std::make_unique<QWidget>();
        iWindow->resize(800, 600);
        iWindow->show();
    }
    void TearDown() override {
        iWindow.reset();
        // Sheets delete themselves a moment after they ended.
        QTest::qWait(1);
    }

    // The button of a dialog with the tag.
    static QAbstractButton* ButtonTagged(QWidget* dialog, int tag) {
        for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
            if (b->property("tag").isValid() && b->property("tag").toInt() == tag) return b;
        return nullptr;
    }

    std::unique_ptr<NPrefs> iPrefs;
    std::unique_ptr<QWidget> iWindow;
};

} // namespace transfertest
