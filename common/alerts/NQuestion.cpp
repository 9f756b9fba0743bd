/*
 * Asks a question or shows an error text and delivers the answer as a number. The static calls
 * build an NQuestion on a QMessageBox when the message splits into headline and details and the
 * button bits are simple enough, and otherwise on a dialog of its own. ShowQuest waits in a modal
 * loop, while the others open the window through Begin and return. Buttons of both kinds end in
 * Finish, which passes the answer to the loop or to the callbacks. The question is a child of its
 * window and is deleted with it. The titles in gHeld are shared by all questions.
 */
#include "common/alerts/NQuestion.h"

#include "common/alerts/NSheetDialog.h"
#include "common/util/NAppHelpUi.h"
#include "platform/Localization.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

namespace {

// Keys that replace the default titles in the order of kHeldDefaults; an empty entry means the
// default. Only Create uses them, so message boxes do not show them.
QString gHeld[5];
const char* const kHeldDefaults[5] = {MLOC("BtnOK"), MLOC("BtnYes"), MLOC("BtnNo"), MLOC("BtnYesAll"),
                                      MLOC("BtnNoAll")};

QString Held(int which) {
    return gHeld[which].isEmpty() ? QString::fromLatin1(kHeldDefaults[which]) : gHeld[which];
}

QString Text(const QString& key) {
    return Localization::Text(key);
}

QString Title() {
    return QStringLiteral("Morlu FTP");
}

// A long text from a server must not grow the window past the screen: the question shows its
// head, the error window scrolls.
constexpr int kMaxMessage = 4000;

QString Capped(const QString& message) {
    // A message of 5000 characters becomes its first 4000 and an ellipsis.
    return message.size() > kMaxMessage ? message.left(kMaxMessage) + QChar(0x2026) : message;
}

// Splits at the first line break, else just after the first ". ".
bool Split(const QString& message, QString* headline, QString* details) {
    // A line break wins even when a ". " comes before it, and the break itself is dropped.
    qsizetype at = message.indexOf(QLatin1Char('\n'));
    if (at >= 0) {
        *headline = message.left(at);
        *details = message.mid(at + 1);
        return true;
    }
    // The full stop stays with the headline: "Delete it? No. Keep it." gives "Delete it? No." and
    // "Keep it.". Without either separator the outputs are left untouched.
    at = message.indexOf(QLatin1String(". "));
    if (at >= 0) {
        *headline = message.left(at + 1);
        *details = message.mid(at + 2);
        return true;
    }
    return false;
}

QString Substitute(const QString& format, const QString& value) {
    QString text = format;
    // The markers are tried in this order, wherever they stand: "%1 of %@" with the value "a"
    // becomes "%1 of a". One marker is replaced and the value is not searched, so a marker inside
    // it stays as text.
    for (const char* marker : {"%@", "%s", "%1"}) {
        const qsizetype at = text.indexOf(QLatin1String(marker));
        if (at >= 0) return text.replace(at, qsizetype(std::strlen(marker)), value);
    }
    return text;
}

} // namespace

// --- Class operations ---------------------------------------------------------------------------

QString NQuestion::FormatMessage(const QString& key, const char* param) {
    if (key.isNull()) return QString();
    // Without a parameter the key itself is the message and is not looked up; an empty parameter
    // still goes through Text.
    if (!param) return key;
    return Substitute(Text(key), QString::fromUtf8(param));
}

QString NQuestion::FormatMessageNS(const QString& key, const QVariant& param) {
    if (key.isNull()) return QString();
    return Substitute(Text(key), param.toString());
}

void NQuestion::SetButtonOKTemp(const QString& key) {
    // A null or empty key brings the default title back, whereas in SetButtonsTextTemp a null one
    // keeps what is held.
    gHeld[0] = key;
}

void NQuestion::SetButtonsTextTemp(const QString& yes, const QString& no, const QString& yesAll,
                                   const QString& noAll) {
    if (!yes.isNull()) gHeld[1] = yes;
    if (!no.isNull()) gHeld[2] = no;
    if (!yesAll.isNull()) gHeld[3] = yesAll;
    if (!noAll.isNull()) gHeld[4] = noAll;
}

void NQuestion::SetButtonsTextDef() {
    for (QString& title : gHeld)
        title.clear();
}

QString NQuestion::HeldTitle(int which) {
    return which >= 0 && which < 5 ? Held(which) : QString();
}

int NQuestion::NumberOfLines(const QString& text) {
    QStringList pieces = text.split(QLatin1Char('\n'));
    // A closing line break does not start another line: "a\nb\n" counts 2 and an empty text 0.
    if (!pieces.isEmpty() && pieces.last().isEmpty()) pieces.removeLast();
    return int(pieces.size());
}

int NQuestion::ShowQuest(const QString& message, uint32_t buttons, int icon) {
    if (message.isNull()) return 2;
    auto* question = new NQuestion(false);
    // Makes Finish end the loop with done(), and keeps the destructor from reporting to callbacks.
    question->iModal = true;
    if (!question->CreateWithString(message, buttons, icon, false, nullptr)) {
        delete question;
        return 2;
    }
    QDialog* window = question->Window();
    // Begin is not used here, so the message box is connected at this point. The buttons of the
    // other dialog were connected when they were made.
    if (question->iAlert_)
        connect(question->iAlert_, &QMessageBox::buttonClicked, question, &NQuestion::AlertButtonClicked);
    window->setWindowModality(Qt::ApplicationModal);
    window->exec();
    // Must be read first, since the question is a child of the window deleted next.
    const int answer = question->iModalAnswer;
    delete window; // the question goes with it
    return answer;
}

NQuestion* NQuestion::ShowSheet(const QString& message, uint32_t buttons, int icon, QWidget* window,
                                Answer done) {
    if (message.isNull()) return nullptr;
    auto* question = new NQuestion(true);
    if (!question->CreateWithString(message, buttons, icon, false, window)) {
        delete question;
        return nullptr;
    }
    question->iDone = std::move(done);
    question->Begin();
    // A message box has not used the held titles, so they stay for the next question; a dialog of
    // our own uses them up.
    if (!question->IsAlert()) SetButtonsTextDef();
    return question;
}

NQuestion* NQuestion::ShowSheetFromRes(const QString& key, const QVariant& param, uint32_t buttons, int icon,
                                       QWidget* window, Answer done) {
    return ShowSheet(FormatMessageNS(key, param), buttons, icon, window, std::move(done));
}

NQuestion* NQuestion::ShowCheckSheet(const QString& key, uint32_t buttons, const char* param, int icon,
                                     bool checked, QWidget* window, CheckAnswer done) {
    const QString message = FormatMessage(key, param);
    if (message.isNull()) return nullptr;
    auto* question = new NQuestion(true);
    // The true for the check box rules out a message box, so iCheck exists for the next line.
    question->CreateWithString(message, buttons, icon, true, window);
    question->iCheck->setChecked(checked);
    question->iCheckDone = std::move(done);
    question->Begin();
    SetButtonsTextDef();
    return question;
}

NQuestion* NQuestion::ShowDestructiveAlert(const QString& key, const QVariant& param, QWidget* window,
                                           Answer done) {
    QString headline, details;
    // A message that cannot be split shows nothing and never calls done; the null result is the
    // only sign of it.
    if (!Split(FormatMessageNS(key, param), &headline, &details)) return nullptr;
    auto* question = new NQuestion(true);
    auto* alert = new QMessageBox(window);
    question->setParent(alert);
    question->iAlert_ = alert;
    alert->setWindowTitle(Title());
    alert->setIcon(QMessageBox::Warning);
    alert->setText(headline);
    alert->setInformativeText(Capped(details));
    QPushButton* cancel = alert->addButton(Text(QStringLiteral(MLOC("BtnCancel"))), QMessageBox::RejectRole);
    QPushButton* remove =
        alert->addButton(Text(QStringLiteral(MLOC("MBtnDele"))), QMessageBox::DestructiveRole);
    // Cancel answers 8 here, the value of No elsewhere, and not 2. Being both default and Escape
    // button, it also takes Enter and Escape, so deleting needs a deliberate choice.
    question->iAlertTags.insert(cancel, 8);
    question->iAlertTags.insert(remove, 1);
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    question->iDone = std::move(done);
    question->Begin();
    return question;
}

NQuestion* NQuestion::ShowErrorSheet(const QString& text, const QString& titleKey, QWidget* window) {
    if (text.isNull()) return nullptr;
    auto* question = new NQuestion(true);
    question->InitWithErrorNib(window);
    question->SetError(text, titleKey);
    question->Begin();
    return question;
}

// --- The object ---------------------------------------------------------------------------------

NQuestion::NQuestion(bool sheet) : iSheet(sheet) {}

NQuestion::~NQuestion() {
    // Whoever waits for the answer (a worker, perhaps) is not left waiting.
    if (!iAnswered && !iModal) {
        // A window that goes away unanswered counts as cancelled. After Finish iAnswered is
        // already true and nothing is called again.
        iAnswered = true;
        if (iDone) iDone(2);
        if (iCheckDone) iCheckDone(2, iCheck && iCheck->isChecked());
    }
}

QDialog* NQuestion::Window() const {
    if (iAlert_) return iAlert_;
    return iWindow;
}

QCheckBox* NQuestion::CheckBox() const {
    // isVisibleTo also works before the alert is on screen, when isVisible would still be false. A
    // box made but hidden counts as none.
    if (iAlert_) return iSuppression && iSuppression->isVisibleTo(iAlert_) ? iSuppression : nullptr;
    return iCheck && !iCheck->isHidden() ? iCheck : nullptr;
}

QString NQuestion::MessageText() const {
    if (iAlert_) return iAlert_->text() + QLatin1Char('\n') + iAlert_->informativeText();
    return iMessage ? iMessage->text() : QString();
}

QString NQuestion::ErrorText() const {
    return iErrorMsg ? iErrorMsg->toPlainText() : QString();
}

QList<QAbstractButton*> NQuestion::ShownButtons() const {
    QList<QAbstractButton*> shown;
    if (iAlert_) {
        for (QAbstractButton* b : iAlert_->buttons())
            shown << b;
        return shown;
    }
    for (QPushButton* b : {iResumeBt, iCancelBt, iNoToAllBt, iYesToAllBt, iNoBt, iYesBt})
        if (b && !b->isHidden()) shown << b;
    // Reading order: the upper row first, then left to right. The positions come from the layout,
    // so the order means something only after it has placed the buttons.
    std::sort(shown.begin(), shown.end(), [](QAbstractButton* a, QAbstractButton* b) {
        const QPoint pa = a->mapTo(a->window(), QPoint()), pb = b->mapTo(b->window(), QPoint());
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return shown;
}

int NQuestion::AnswerOf(const QAbstractButton* button) const {
    if (!button) return 0;
    // The const_cast only serves the lookup, whose keys are pointers to non-const buttons. A
    // button not entered there gives 0.
    if (iAlert_) return iAlertTags.value(const_cast<QAbstractButton*>(button), 0);
    return button->property("tag").toInt();
}

QAbstractButton* NQuestion::ButtonForAnswer(int answer) const {
    if (iAlert_) {
        for (auto it = iAlertTags.begin(); it != iAlertTags.end(); ++it)
            if (it.value() == answer) return it.key();
        return nullptr;
    }
    for (QPushButton* b : {iYesBt, iCancelBt, iYesToAllBt, iNoBt, iNoToAllBt, iResumeBt})
        if (b && !b->isHidden() && b->property("tag").toInt() == answer) return b;
    return nullptr;
}

void NQuestion::InitWithNib(QWidget* parent) {
    auto* dialog = new NSheetDialog(parent);
    iWindow = dialog;
    // Ties the question's life to the dialog: deleting the window deletes the question too.
    setParent(dialog);
    dialog->setWindowTitle(Title());
    dialog->setObjectName(QStringLiteral("Question"));

    iIcon = new QLabel(dialog);
    iIcon->setFixedSize(48, 48);
    iIcon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    iMessage = new QLabel(dialog);
    iMessage->setWordWrap(true);
    iMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    iMessage->setMinimumWidth(360);
    iMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    iCheck = new QCheckBox(Text(QStringLiteral(MLOC("dontAskAgain"))), dialog);

    auto make = [&](int tag, const char* name) {
        auto* button = new QPushButton(dialog);
        button->setProperty("tag", tag);
        button->setObjectName(QLatin1String(name));
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, tag] { ButtonPressed(tag); });
        return button;
    };
    // Each tag is the button's answer, and up to 16 also the bit in the mask that asks for it.
    // Resume differs: it answers 64, bit 0x80 shows it and bit 0x40 enables it.
    iYesBt = make(1, "yes");
    iCancelBt = make(2, "cancel");
    iYesToAllBt = make(4, "yesToAll");
    iNoBt = make(8, "no");
    iNoToAllBt = make(16, "noToAll");
    iResumeBt = make(64, "resume");
    iYesBt->setDefault(true);

    auto* top = new QHBoxLayout;
    top->setSpacing(16);
    top->addWidget(iIcon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->addWidget(iMessage, 1);
    texts->addWidget(iCheck);
    top->addLayout(texts, 1);

    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(20, 20, 20, 16);
    outer->setSpacing(16);
    // The button rows are still missing; Create adds them below as the last item of this layout.
    outer->addLayout(top, 1);

    // Escape stands for Cancel, or for No when there is no Cancel. With neither shown it does
    // nothing, and the question has to be answered by a button.
    dialog->onEscape = [this] {
        if (iCancelBt && !iCancelBt->isHidden())
            ButtonPressed(2);
        else if (iNoBt && !iNoBt->isHidden())
            ButtonPressed(8);
    };
}

void NQuestion::InitWithErrorNib(QWidget* parent) {
    auto* dialog = new NSheetDialog(parent);
    iWindow = dialog;
    setParent(dialog);
    dialog->setWindowTitle(Title());
    dialog->setObjectName(QStringLiteral("ErrorView"));
    iIcon = new QLabel(dialog);
    iIcon->setFixedSize(48, 48);
    iMessage = new QLabel(dialog);
    iMessage->setWordWrap(true);
    QFont bold = iMessage->font();
    bold.setBold(true);
    iMessage->setFont(bold);
    iErrorMsg = new QPlainTextEdit(dialog);
    iErrorMsg->setReadOnly(true);
    iErrorMsg->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    iErrorMsg->setMinimumSize(420, 180);
    // The only button made for this window; ShownButtons and ButtonForAnswer therefore test each
    // pointer before using it.
    iYesBt = new QPushButton(Text(QStringLiteral(MLOC("BtnOK"))), dialog);
    iYesBt->setProperty("tag", 1);
    iYesBt->setDefault(true);
    connect(iYesBt, &QPushButton::clicked, this, [this] { ButtonPressed(1); });

    auto* head = new QHBoxLayout;
    head->setSpacing(16);
    head->addWidget(iIcon);
    head->addWidget(iMessage, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(iYesBt);
    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(20, 20, 20, 16);
    outer->addLayout(head);
    outer->addWidget(iErrorMsg, 1);
    outer->addLayout(row);
    dialog->resize(520, 340);
    dialog->onEscape = [this] { ButtonPressed(1); };
}

void NQuestion::SetError(const QString& text, const QString& titleKey) {
    iErrorMsg->setPlainText(text);
    iErrorMsg->moveCursor(QTextCursor::Start);
    iMessage->setText(Text(titleKey));
    iIcon->setPixmap(NAppHelpUi::AlertIcon(kIconStop).pixmap(48, 48));
}

bool NQuestion::CreateWithString(const QString& message, uint32_t buttons, int icon, bool check,
                                 QWidget* parent) {
    // A question with a check box goes straight to our own dialog, because iCheck exists only
    // there. When TryAlert declines it has made nothing yet, so InitWithNib starts afresh.
    if (!check && TryAlert(message, buttons, icon, parent)) return true;
    InitWithNib(parent);
    Create(buttons, icon, check);
    iMessage->setText(Capped(message));
    return true;
}

bool NQuestion::TryAlert(const QString& message, uint32_t w, int icon, QWidget* parent) {
    // Passes 1, 7, 9 and 0x201, any mix of the bits 1, 2 and 0x400, and anything with both 2 and
    // 0x100. So 3 passes, but 0xB does not: 8 is left over and 0x100 is not set.
    const bool simple =
        w == 1 || w == 7 || w == 9 || w == 0x201 || (w & ~uint32_t(0x403)) == 0 || ((w & 0x2) && (w & 0x100));
    if (!simple) return false;
    QString headline, details;
    if (!Split(message, &headline, &details)) return false;

    auto* alert = new QMessageBox(parent);
    setParent(alert);
    iAlert_ = alert;
    alert->setWindowTitle(Title());
    alert->setText(headline);
    alert->setInformativeText(Capped(details));
    switch (icon) {
    case kIconStop:
        alert->setIcon(QMessageBox::Critical);
        break;
    case kIconNote:
        alert->setIcon(QMessageBox::Information);
        break;
    case kIconCaution:
        alert->setIcon(QMessageBox::Warning);
        break;
    default:
        // For the remaining numbers a negative one means a question mark, the others no icon.
        alert->setIcon(icon < 0 ? QMessageBox::Question : QMessageBox::NoIcon);
        break;
    }

    QPushButton* escapeTo = nullptr;
    QPushButton* first = nullptr;
    auto add = [&](const char* key, int tag, QMessageBox::ButtonRole role) {
        QPushButton* button = alert->addButton(Text(QLatin1String(key)), role);
        iAlertTags.insert(button, tag);
        if (!first) first = button;
        return button;
    };
    auto suppression = [&](bool shown) {
        // The box is made even when it stays hidden. setVisible comes after setCheckBox has given
        // it a parent, since showing it without one would open it as a window of its own.
        iSuppression = new QCheckBox(Text(QStringLiteral(MLOC("suppAFABtn"))));
        alert->setCheckBox(iSuppression);
        iSuppression->setVisible(shown);
    };
    QPushButton* no = nullptr;
    // Bit 1 set and 0x100 not. For example, 7 gives OK, a visible check box and Cancel; 9 gives
    // Yes and No; 0x102 takes the other branch and gives Continue, a hidden box and Cancel.
    if ((w & 0x101) == 1) {
        if (w & 0x8) {
            add(MLOC("BtnYes"), 1, QMessageBox::YesRole);
            no = add(MLOC("BtnNo"), 8, QMessageBox::NoRole);
        } else {
            add(MLOC("BtnOK"), 1, QMessageBox::AcceptRole);
            if (w & 0x200)
                add(MLOC("BtnStop"), kAnswerAlertStop, QMessageBox::RejectRole);
            else if (w & 0x2)
                suppression(w & 0x4);
        }
    } else if (w & 0x100) {
        add(MLOC("BtnContinue"), 1, QMessageBox::AcceptRole);
        suppression(w & 0x4);
    }
    if (w & 0x400) add(MLOC("BtnRetry"), 1, QMessageBox::AcceptRole);
    if (w & 0x2) escapeTo = add(MLOC("BtnCancel"), 2, QMessageBox::RejectRole);
    // Without Cancel, Escape means No. With neither, as for 0x201, the choice is left to
    // QMessageBox.
    if (!escapeTo) escapeTo = no;
    if (first) alert->setDefaultButton(first);
    if (escapeTo) alert->setEscapeButton(escapeTo);
    return true;
}

void NQuestion::Create(uint32_t w, int icon, bool check) {
    if (icon >= 0)
        iIcon->setPixmap(NAppHelpUi::AlertIcon(icon).pixmap(48, 48));
    else
        iIcon->setPixmap(NAppHelpUi::AlertIcon(w == 1 ? kIconNote : kIconCaution).pixmap(48, 48));

    // Bit 0x200 shows the Cancel button under the title Stop: 0x201 becomes 3, so the dialog gets
    // OK and Stop, and Stop still answers 2.
    const uint32_t e = (w & 0x200) ? ((w | 0x2) & ~uint32_t(0x200)) : w;
    iCancelBt->setText(Text(QLatin1String((w & 0x200) ? MLOC("BtnStop") : MLOC("BtnCancel"))));
    // OK is the title when nothing but Cancel or Stop stands beside it; with more choices the
    // button reads Yes, or Continue when 0x100 is set.
    if (e == 1 || e == 3)
        iYesBt->setText(Text(Held(0)));
    else if (w & 0x100)
        iYesBt->setText(Text(QStringLiteral(MLOC("BtnContinue"))));
    else
        iYesBt->setText(Text(Held(1)));

    iResumeBt->setText(Text(QStringLiteral(MLOC("BtnResume"))));
    iResumeBt->setEnabled(w & 0x40);
    iResumeBt->setHidden(!(w & 0x80));

    if (e & 0x8) {
        iNoBt->setText(Text(Held(2)));
    } else if (e & 0x20) {
        iNoBt->setText(Text(QStringLiteral(MLOC("BtnBrowse"))));
        iBrowse_ = true;
    } else {
        iNoBt->hide();
    }
    if (e & 0x4)
        iYesToAllBt->setText(Text((w & 0x100) ? QStringLiteral(MLOC("BtnContinueAll")) : Held(3)));
    else
        iYesToAllBt->hide();
    if (e & 0x10)
        iNoToAllBt->setText(Text(Held(4)));
    else
        iNoToAllBt->hide();
    if (!(e & 0x2)) iCancelBt->hide();
    if (check)
        iCheck->setEnabled(true);
    else
        iCheck->hide();

    // Two rows when both all-buttons show: each stands above its single counterpart, as wide.
    // Otherwise one row, a single all-button between Cancel and No.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    grid->addWidget(iResumeBt, 1, 0);
    // The empty stretching column keeps Resume at the left and pushes the others to the right.
    grid->setColumnStretch(1, 1);
    grid->addWidget(iCancelBt, 1, 2);
    // Asks isHidden, because before the dialog is shown isVisible would be false for every button.
    const bool bothAll = !iYesToAllBt->isHidden() && !iNoToAllBt->isHidden();
    if (bothAll) {
        grid->addWidget(iNoToAllBt, 0, 4);
        grid->addWidget(iYesToAllBt, 0, 5);
        grid->addWidget(iNoBt, 1, 4);
        grid->addWidget(iYesBt, 1, 5);
        for (QPushButton* b : {iNoToAllBt, iYesToAllBt, iNoBt, iYesBt})
            b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        // With neither all-button wanted this picks a hidden one, for which the grid leaves no
        // room.
        QPushButton* single = iYesToAllBt->isHidden() ? iNoToAllBt : iYesToAllBt;
        grid->addWidget(single, 1, 3);
        grid->addWidget(iNoBt, 1, 4);
        grid->addWidget(iYesBt, 1, 5);
    }
    for (QPushButton* b : {iResumeBt, iCancelBt, iYesToAllBt, iNoToAllBt, iNoBt, iYesBt})
        b->setMinimumWidth(88);
    // Relies on the QVBoxLayout made by InitWithNib, which must therefore run before Create.
    static_cast<QVBoxLayout*>(iWindow->layout())->addLayout(grid);
}

void NQuestion::Begin() {
    QDialog* window = Window();
    if (!window) return;
    if (iAlert_) {
        connect(iAlert_, &QMessageBox::buttonClicked, this, &NQuestion::AlertButtonClicked);
    }
    if (QWidget* parent = window->parentWidget()) {
        parent->window()->raise();
        parent->window()->activateWindow();
    }
    window->setWindowModality(iSheet ? Qt::WindowModal : Qt::ApplicationModal);
    // open() returns at once; the answer comes later through Finish.
    window->open();
}

void NQuestion::AlertButtonClicked(QAbstractButton* button) {
    // A button without a tag counts as 1. With a mask of 0 none is added, and QMessageBox supplies
    // an OK of its own.
    int answer = iAlertTags.value(button, 1);
    // In a sheet a ticked box turns 1 into 4, the answer of the yes-to-all button. Cancel and No
    // keep their values, and ShowQuest returns 1 whether or not the box is ticked.
    if (iSheet && answer == 1 && iSuppression && iSuppression->isVisibleTo(iAlert_) &&
        iSuppression->isChecked())
        answer = 4;
    Finish(answer);
}

void NQuestion::ButtonPressed(int tag) {
    Finish(tag);
}

void NQuestion::Finish(int answer) {
    // The first answer counts; the window outlives it by a moment, and a late click must not
    // report again.
    if (iAnswered) return;
    iAnswered = true;
    QDialog* window = Window();
    if (iModal) {
        iModalAnswer = answer;
        // Ends exec() in ShowQuest, which then reads iModalAnswer and deletes the window itself.
        if (window) window->done(answer);
        return;
    }
    if (window) {
        // The window is gone from the screen before the callbacks run, so they can open another
        // one in its place.
        window->hide();
        window->setResult(answer);
    }
    if (iDone) iDone(answer);
    if (iCheckDone) iCheckDone(answer, iCheck && iCheck->isChecked());
    // The window owns both this question and the button whose click is still being handled, so it
    // is deleted later. Being the timer's context as well, it cancels the call if it goes sooner.
    if (window) QTimer::singleShot(100, window, &QObject::deleteLater);
}
