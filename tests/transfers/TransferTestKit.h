// What the transfer tests share: private settings with the preference model, a window to show
// sheets on, and clicking the buttons of a sheet as a user would.
#pragma once

#include "common/prefs/NPrefs.h"
#include "platform/UserDefaults.h"
#include "transfers/queue/NQuestionOW.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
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
