// The base of the small dialogs that run as sheets: a window-modal window ended by one of its
// buttons, whose "tag" is the result code told to the caller. Unless told otherwise the sheet
// deletes itself 0.5 s after it ended, so the caller's handler may still read its members.
// A sheet whose window goes away before it ended is told as ended with 2 (cancel).
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class NSheetDialog;
class QAbstractButton;
class QDialog;
class QPushButton;
class QWidget;

class NSheet : public QObject {
    Q_OBJECT
public:
    using Ended = std::function<void(int code)>;

    NSheet();
    ~NSheet() override;

    QDialog* Window() const;
    bool iAutorelease() const { return iAutorelease_; }
    void setIAutorelease(bool on) { iAutorelease_ = on; }

    // Opens the window as a sheet on the parent's window; `ended` gets the result code.
    void BeginSheet(QWidget* parent, Ended ended);
    bool HasEnded() const { return iEnded; }

    // The action of the sheet's buttons: ends the sheet with the sender's tag.
    virtual void ButtonPressed(QAbstractButton* sender);

protected:
    // Makes the sheet's window, named after the layout it stands for.
    void InitWithNib(const QString& name);
    // A button that ends the sheet with its tag.
    QPushButton* MakeButton(const QString& titleKey, int tag);
    // The usual bottom row: Cancel (2) and OK (1), OK the default.
    void AddOkCancelRow(class QBoxLayout* layout);
    void EndSheet(int code);

    QPointer<NSheetDialog> iWindow;

private:
    bool iAutorelease_ = true;
    bool iEnded = false;
    Ended iOnEnd;
};
