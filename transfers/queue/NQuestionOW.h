// The question what to do when the target of a transfer or copy exists already: overwrite it,
// resume into it, skip it, give the new item another name, or stop, for this item or for all
// that follow ("Question2"). It shows the item's name, a message, and the sizes and dates of
// both items, the differing ones in red. The sheet ends with the answer code of the button
// (UserAnswer): 1 Replace, 2 Stop, 8 Skip, 64 Resume; with the apply-to-all box on 4, 79, 16,
// 128; and 0 for Replace under a new name, which iName then holds.
#pragma once

#include "common/alerts/NSheet.h"

#include <QString>
#include <QStringList>
#include <cstdint>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

class NQuestionOW : public NSheet {
    Q_OBJECT
public:
    // The button tags.
    static constexpr int kReplace = 1, kStop = 2, kSkip = 8, kResume = 64;

    NQuestionOW();

    // The message (a format with the item's name and the folder in place of its "%@"s) and the
    // six texts of the question (name, both sizes, both dates, direction letter). False, with
    // nothing changed, for fewer than six texts.
    bool SetMessage(const QString& format, const QStringList& question, const QString& folder = QString());
    // Both sizes "-" (the question is about a folder).
    void SetUndefinedSizes();
    // The answers the worker offers (its buttons word): Resume only with 0x40, shown disabled
    // with 0x80 alone.
    void SetButtons(uint32_t bits);
    // Without a new name the sheet can only replace, never rename.
    void SetAllowNewName(bool allow);

    // The check box's action and the new-name field's change.
    void ApplyForAll(bool on);
    void NewNameChanged(const QString& text);
    void ButtonPressed(QAbstractButton* sender) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    QWidget* iApplyAll() const { return iApplyAll_; }
    // Takes the apply-to-all controls away (a local copy asks item by item).
    void RemoveApplyAll();

    // The item's name; the new name after a rename.
    QString iName;

    QCheckBox* iCheck = nullptr;
    QPushButton* iReplaceBt = nullptr;
    QPushButton* iResumeBt = nullptr;
    QPushButton* iSkipBt = nullptr;
    QPushButton* iStopBt = nullptr;
    QLabel* iMessage1 = nullptr;
    QLabel* iMessage2 = nullptr;
    QLabel* iIcon = nullptr;
    QLabel* iMessage = nullptr;
    QLabel* iSize1 = nullptr;
    QLabel* iSize2 = nullptr;
    QLabel* iDate1 = nullptr;
    QLabel* iDate2 = nullptr;
    QLineEdit* iNewName = nullptr;

private:
    void SetRed(QLabel* label, bool red);
    // Draws a label in red while it differs, in the appearance of the moment.
    void ShowRed(QLabel* label);

    QWidget* iApplyAll_ = nullptr;
};
