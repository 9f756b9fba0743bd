/*
 * Shows the sheet that asks what to do when a file of the same name exists, with size and date of
 * both sides, and turns the pressed button into one answer code. The constructor builds the
 * widgets, SetMessage fills them for one question, and the other setters then narrow what is
 * offered. SetMessage has to come first: it writes to the name field, which SetAllowNewName may
 * take away, and it would overwrite undefined sizes. A new name and the apply-to-all box exclude
 * each other, since a typed name can suit one file only. A null iNewName or iApplyAll_ means that
 * choice is not offered.
 */
#include "transfers/queue/NQuestionOW.h"

#include "common/alerts/NQuestion.h"
#include "common/alerts/NSheetDialog.h"
#include "common/prefs/NPrefs.h"
#include "common/util/NAppHelpUi.h"
#include "platform/Localization.h"
#include "transfers/queue/NMTMRow.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The buttons word's resume bits.
constexpr uint32_t kResumeOffered = 0x40, kResumeAllOffered = 0x80;

// Gives the heading of one side. D puts remote first and local second, U the reverse; L and R give
// both sides the same heading. Any other letter, an empty one too, gives ZipStr first and LocalStr
// second.
QString SideKey(const QString& letter, bool first) {
    if (letter == QLatin1String("D"))
        return first ? QStringLiteral(MLOC("RemoteStr")) : QStringLiteral(MLOC("LocalStr"));
    if (letter == QLatin1String("U"))
        return first ? QStringLiteral(MLOC("LocalStr")) : QStringLiteral(MLOC("RemoteStr"));
    if (letter == QLatin1String("L")) return QStringLiteral(MLOC("LocalStr"));
    if (letter == QLatin1String("R")) return QStringLiteral(MLOC("RemoteStr"));
    return first ? QStringLiteral(MLOC("ZipStr")) : QStringLiteral(MLOC("LocalStr"));
}

} // namespace

NQuestionOW::NQuestionOW() {
    InitWithNib(QStringLiteral("Question2"));
    QWidget* w = iWindow;
    w->installEventFilter(this);

    iIcon = new QLabel(w);
    iIcon->setPixmap(NAppHelpUi::AlertIcon(NQuestion::kIconCaution).pixmap(48, 48));
    iIcon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    iMessage = new QLabel(w);
    iMessage->setWordWrap(true);
    // The message contains a file name, and plain text keeps characters such as < in it from being
    // read as markup.
    iMessage->setTextFormat(Qt::PlainText);
    QFont bold = iMessage->font();
    bold.setBold(true);
    iMessage->setFont(bold);
    iMessage->setMinimumWidth(380);

    auto* nameLabel = new QLabel(Localization::Text(QStringLiteral(MLOC("QOWNewNameLabel"))), w);
    iNewName = new QLineEdit(w);
    iNewName->setObjectName(QStringLiteral("iNewName"));

    iMessage1 = new QLabel(w);
    iMessage2 = new QLabel(w);
    QFont sideFont = iMessage1->font();
    sideFont.setBold(true);
    iMessage1->setFont(sideFont);
    iMessage2->setFont(sideFont);
    iSize1 = new QLabel(w);
    iSize2 = new QLabel(w);
    iDate1 = new QLabel(w);
    iDate2 = new QLabel(w);
    for (QLabel* l : {iSize1, iSize2, iDate1, iDate2})
        l->setTextFormat(Qt::PlainText);

    iApplyAll_ = new QWidget(w);
    auto* applyRow = new QHBoxLayout(iApplyAll_);
    applyRow->setContentsMargins(0, 0, 0, 0);
    iCheck = new QCheckBox(Localization::Text(QStringLiteral(MLOC("QOWApplyAll"))), iApplyAll_);
    applyRow->addWidget(iCheck);
    applyRow->addStretch(1);

    iStopBt = MakeButton(QStringLiteral(MLOC("BtnStop")), kStop);
    iSkipBt = MakeButton(QStringLiteral(MLOC("BtnSkip")), kSkip);
    iResumeBt = MakeButton(QStringLiteral(MLOC("BtnResume")), kResume);
    iReplaceBt = MakeButton(QStringLiteral(MLOC("BtnReplace")), kReplace);
    iReplaceBt->setDefault(true);

    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);
    auto* top = new QHBoxLayout;
    top->setSpacing(16);
    top->addWidget(iIcon, 0, Qt::AlignTop);
    auto* right = new QVBoxLayout;
    right->setSpacing(10);
    right->addWidget(iMessage);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(nameLabel);
    nameRow->addWidget(iNewName, 1);
    right->addLayout(nameRow);
    auto* sides = new QGridLayout;
    sides->setHorizontalSpacing(24);
    sides->setVerticalSpacing(4);
    sides->addWidget(iMessage1, 0, 0);
    sides->addWidget(iMessage2, 0, 1);
    sides->addWidget(iSize1, 1, 0);
    sides->addWidget(iSize2, 1, 1);
    sides->addWidget(iDate1, 2, 0);
    sides->addWidget(iDate2, 2, 1);
    sides->setColumnStretch(0, 1);
    sides->setColumnStretch(1, 1);
    right->addLayout(sides);
    right->addWidget(iApplyAll_);
    top->addLayout(right, 1);
    layout->addLayout(top);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(iStopBt);
    buttons->addStretch(1);
    buttons->addWidget(iSkipBt);
    buttons->addWidget(iResumeBt);
    buttons->addWidget(iReplaceBt);
    layout->addLayout(buttons);

    connect(iCheck, &QCheckBox::toggled, this, &NQuestionOW::ApplyForAll);
    // textEdited comes from typing only, so the setText calls in SetMessage and ApplyForAll do not
    // lead back into NewNameChanged.
    connect(iNewName, &QLineEdit::textEdited, this, &NQuestionOW::NewNameChanged);

    // The box remembers its state from the previous question.
    const NPrefs* prefs = NPrefs::Shared();
    iCheck->setChecked(prefs ? prefs->QOWCheck() : true);
    // Called directly because setChecked emits no toggled signal when the box already has that
    // state.
    ApplyForAll(iCheck->isChecked());
    // Undoes the disabling by a remembered tick: the user can type a name straight away, and
    // NewNameChanged then clears the box.
    iNewName->setEnabled(true);
    iReplaceBt->setFocus();
}

// The list holds the name, two sizes, two dates and the side letter, in that order. With fewer
// than six entries nothing is changed and false comes back.
bool NQuestionOW::SetMessage(const QString& format, const QStringList& question, const QString& folder) {
    if (question.size() < 6) return false;
    // A null entry shows as a question mark, while an empty one stays empty. Two null sizes
    // therefore compare as equal and are not marked.
    const auto item = [&](int i) { return question[i].isNull() ? QStringLiteral("?") : question[i]; };
    iName = question[0].isNull() ? QString() : question[0];
    iMessage->setText(NMTMRow::Format(format, {item(0), folder}));
    iNewName->setText(iName.isNull() ? QStringLiteral("") : iName);
    const QString letter = question[5];
    iMessage1->setText(Localization::Text(SideKey(letter, true)));
    iMessage2->setText(Localization::Text(SideKey(letter, false)));
    iSize1->setText(item(1));
    iSize2->setText(item(2));
    iDate1->setText(item(3));
    iDate2->setText(item(4));
    // The displayed texts are compared, not numbers: "10 KB" against "12 KB" marks both labels.
    const bool sizesDiffer = item(1) != item(2);
    SetRed(iSize1, sizesDiffer);
    SetRed(iSize2, sizesDiffer);
    const bool datesDiffer = item(3) != item(4);
    SetRed(iDate1, datesDiffer);
    SetRed(iDate2, datesDiffer);
    return true;
}

// The flag is kept on the label so that eventFilter can colour it again later without comparing
// the texts anew.
void NQuestionOW::SetRed(QLabel* label, bool red) {
    label->setProperty("differs", red);
    ShowRed(label);
}

void NQuestionOW::ShowRed(QLabel* label) {
    // A label that does not differ keeps the window's own colours, whatever the appearance.
    if (!label->property("differs").toBool()) {
        // An empty palette also takes away the red left by an earlier call.
        label->setPalette(QPalette());
        return;
    }
    QPalette palette;
    // The system red, lighter on a dark window.
    palette.setColor(QPalette::WindowText, NAppHelpUi::DarkMode() ? QColor(252, 84, 92) : QColor(217, 0, 0));
    label->setPalette(palette);
}

bool NQuestionOW::eventFilter(QObject* watched, QEvent* event) {
    // The appearance changed while the sheet shows: the red follows it.
    // (The type first: a window being destroyed is no NSheetDialog any more to compare with.)
    if (event->type() == QEvent::PaletteChange && watched == iWindow)
        for (QLabel* label : {iSize1, iSize2, iDate1, iDate2})
            if (label) ShowRed(label);
    return NSheet::eventFilter(watched, event);
}

// Replaces the sizes with dashes and clears their red, as there is nothing to compare; the dates
// keep theirs.
void NQuestionOW::SetUndefinedSizes() {
    for (QLabel* label : {iSize1, iSize2}) {
        label->setText(QStringLiteral("-"));
        SetRed(label, false);
    }
}

// With 0x40 Resume can be pressed, with 0x80 alone it shows but is disabled, and with neither it
// is hidden. Return stays with Replace in each case.
void NQuestionOW::SetButtons(uint32_t bits) {
    if (bits & kResumeOffered) {
        iResumeBt->setEnabled(true);
        iResumeBt->setVisible(true);
    } else {
        iResumeBt->setEnabled(false);
        iResumeBt->setVisible((bits & kResumeAllOffered) != 0);
    }
    iResumeBt->setDefault(false);
    iReplaceBt->setDefault(true);
}

void NQuestionOW::SetAllowNewName(bool allow) {
    if (!iNewName) return;
    iNewName->setEnabled(allow);
    // Without the field no new name can come back.
    if (!allow) iNewName = nullptr;
}

void NQuestionOW::RemoveApplyAll() {
    if (!iApplyAll_) return;
    // Unticked while the box is still connected: the toggled signal runs ApplyForAll(false), which
    // enables the name field again if a remembered tick had been set.
    iCheck->setChecked(false);
    iApplyAll_->hide();
    iApplyAll_ = nullptr;
}

// Ticking the box puts the original name back, and with it the Replace caption, so a half-typed
// name is not applied to the whole queue.
void NQuestionOW::ApplyForAll(bool on) {
    if (iNewName) iNewName->setEnabled(!on);
    if (on) {
        if (iNewName) iNewName->setText(iName);
        iReplaceBt->setText(Localization::Text(QStringLiteral(MLOC("BtnReplace"))));
    }
}

void NQuestionOW::NewNameChanged(const QString& text) {
    const bool same = text == iName;
    iReplaceBt->setText(
        Localization::Text(same ? QStringLiteral(MLOC("BtnReplace")) : QStringLiteral(MLOC("NewName"))));
    if (!same && iCheck->isChecked()) {
        // The signal is blocked and ApplyForAll called by hand, so it runs once. The caption set
        // above stays, because ApplyForAll(false) does not touch it.
        const QSignalBlocker block(iCheck);
        iCheck->setChecked(false);
        ApplyForAll(false);
    }
}

// A null sender counts as Stop. With the box ticked, each of the four buttons gets a separate code
// for all files, for example 4 for Replace and 16 for Skip.
void NQuestionOW::ButtonPressed(QAbstractButton* sender) {
    int tag = sender ? sender->property("tag").toInt() : kStop;
    const bool all = iCheck && iCheck->isChecked() && iApplyAll_;
    if (all) {
        switch (tag) {
        case kReplace:
            tag = 4;
            break;
        case kSkip:
            tag = 16;
            break;
        case kResume:
            tag = 128;
            break;
        case kStop:
            tag = 79;
            break;
        default:
            break;
        }
    } else if (tag == kReplace && iNewName && iNewName->text() != iName) {
        // Code 0 means a new name, which the caller finds in iName. With any other button a typed
        // name is ignored.
        iName = iNewName->text();
        tag = 0;
    }
    // A question without the box (a local copy) leaves the remembered state alone.
    if (NPrefs* prefs = NPrefs::Shared(); prefs && iApplyAll_) prefs->SetQOWCheck(iCheck->isChecked());
    EndSheet(tag);
}
