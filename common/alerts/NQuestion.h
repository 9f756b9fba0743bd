// Questions and error texts of the windows and of workers, as sheets on a window (answered
// through a callback, never by a nested event loop) or application-modal (answered by return,
// for callers on the main thread that answer no worker).
//
// A question whose message splits into a headline and details and whose buttons are simple is a
// standard alert; any other is the program's own question window: message, icon, up to seven
// buttons and an optional check box. Every answer is a UserAnswer code of the engine (1 yes or OK,
// 2 cancel or stop, 4 yes to all, 8 no or browse, 16 no to all, 64 resume), so a worker's
// question is answered with exactly the code of the button the user pressed. A question whose
// window goes away unanswered is answered 2 (stop).
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>

class QAbstractButton;
class QCheckBox;
class QDialog;
class QLabel;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QWidget;

class NQuestion : public QObject {
    Q_OBJECT
public:
    // The buttons word.
    enum : uint32_t {
        kYes = 0x1,
        kCancel = 0x2,
        kYesAll = 0x4,
        kNo = 0x8,
        kNoAll = 0x10,
        kBrowse = 0x20,
        kResumeEnabled = 0x40,
        kResumeShown = 0x80,
        kContinue = 0x100,
        kStop = 0x200,
        kRetry = 0x400,
    };
    // Icons: the stop, note and caution signs; negative: the window's own choice.
    enum : int { kIconStop = 0, kIconNote = 1, kIconCaution = 2 };
    // The answer of Stop in the standard alert.
    static constexpr int kAnswerAlertStop = 512;

    using Answer = std::function<void(int answer)>;
    using CheckAnswer = std::function<void(int answer, bool checked)>;

    // Application-modal. No message: 2, nothing shown.
    static int ShowQuest(const QString& message, uint32_t buttons, int icon);

    // A sheet on the window; `done` gets the answer. No message: nothing shown, nothing called,
    // null returned. The question returned lives until 0.1 s after its answer.
    static NQuestion* ShowSheet(const QString& message, uint32_t buttons, int icon, QWidget* window,
                                Answer done = {});
    static NQuestion* ShowSheetFromRes(const QString& key, const QVariant& param, uint32_t buttons, int icon,
                                       QWidget* window, Answer done = {});
    // Always the question window, with its check box starting as `checked`; `done` gets the
    // answer and the box's state.
    static NQuestion* ShowCheckSheet(const QString& key, uint32_t buttons, const char* param, int icon,
                                     bool checked, QWidget* window, CheckAnswer done);
    // A deletion to confirm: Cancel (the default) answers 8, Delete 1. A message that does not
    // split into headline and details shows nothing.
    static NQuestion* ShowDestructiveAlert(const QString& key, const QVariant& param, QWidget* window,
                                           Answer done);
    // The error window with the text scrollable; no text shows nothing.
    static NQuestion* ShowErrorSheet(const QString& text, const QString& titleKey, QWidget* window);

    // No key: null; no parameter: the key itself; else the key's text with the parameter in
    // place of its "%s" (or "%@").
    static QString FormatMessage(const QString& key, const char* param);
    // No key: null; else the key's text with the parameter in place of its "%@" (or "%s").
    static QString FormatMessageNS(const QString& key, const QVariant& param);

    // Titles of the next question window's buttons (keys); a null key keeps that title.
    static void SetButtonOKTemp(const QString& key);
    static void SetButtonsTextTemp(const QString& yes, const QString& no, const QString& yesAll,
                                   const QString& noAll);
    static void SetButtonsTextDef();
    static QString HeldTitle(int which); // 0 OK, 1 Yes, 2 No, 3 Yes to all, 4 No to all

    // The number of pieces between line breaks, an empty last piece not counted.
    static int NumberOfLines(const QString& text);

    // What is shown: the question or error window, or the standard alert.
    QDialog* Window() const;
    QMessageBox* iAlert() const { return iAlert_; }
    bool IsAlert() const { return iAlert_ != nullptr; }
    // The shown button that answers the code, or null.
    QAbstractButton* ButtonForAnswer(int answer) const;
    // The answer a button gives; 0 for none of ours.
    int AnswerOf(const QAbstractButton* button) const;
    // The shown buttons, left to right as laid out.
    QList<QAbstractButton*> ShownButtons() const;
    QCheckBox* CheckBox() const;
    bool iBrowse() const { return iBrowse_; }
    QString MessageText() const;
    QString ErrorText() const;

    ~NQuestion() override;

private:
    explicit NQuestion(bool sheet);
    void InitWithNib(QWidget* parent);
    void InitWithErrorNib(QWidget* parent);
    bool CreateWithString(const QString& message, uint32_t buttons, int icon, bool check, QWidget* parent);
    bool TryAlert(const QString& message, uint32_t buttons, int icon, QWidget* parent);
    void Create(uint32_t buttons, int icon, bool check);
    void SetError(const QString& text, const QString& titleKey);
    void ButtonPressed(int tag);
    void AlertButtonClicked(QAbstractButton* button);
    void Finish(int answer);
    void Begin();

    bool iSheet;
    bool iAnswered = false;
    bool iBrowse_ = false;
    QPointer<QDialog> iWindow;
    QPointer<QMessageBox> iAlert_;
    QLabel* iMessage = nullptr;
    QLabel* iIcon = nullptr;
    QCheckBox* iCheck = nullptr;
    QPlainTextEdit* iErrorMsg = nullptr;
    QPushButton *iYesBt = nullptr, *iNoBt = nullptr, *iYesToAllBt = nullptr, *iNoToAllBt = nullptr,
                *iCancelBt = nullptr, *iResumeBt = nullptr;
    QCheckBox* iSuppression = nullptr; // the standard alert's apply-to-all box
    QHash<QAbstractButton*, int> iAlertTags;
    Answer iDone;
    CheckAnswer iCheckDone;
    int iModalAnswer = 2;
    bool iModal = false;
};
