// A read-only text window (a raw folder listing, a file's text): loaded on first Open and again
// after it was closed. NTrace, the transcript, is one too.
#pragma once

#include "viewers/NSTextViewWrapper.h"

#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

class NTextViewer : public QObject {
    Q_OBJECT
public:
    // The most of a file that is shown.
    static constexpr qint64 kMaxFileBytes = 1048576;

    NTextViewer();
    ~NTextViewer() override;

    // Loads the window unless it is shown (or minimised).
    virtual void Open();
    bool IsOpen() const;
    void Show();
    void SetTitle(const QString& title);
    QWidget* Window() const { return iWindow; }
    NSTextViewWrapper* iEdit() const { return iEdit_; }

    // Shows at most the first 1,048,576 bytes of the file in the view (the window's own when
    // none is given): as UTF-8 when `convert` is set and the bytes are valid UTF-8, else as
    // Latin-1. A file that cannot be read leaves the view as it was; an empty one empties it.
    void SetTextFromFile(const QString& path, bool convert, QPlainTextEdit* view = nullptr);

protected:
    // The window's view was closed: forget the window.
    virtual void windowWillClose();
    // Makes the window and its view (the layout "TextViewer"), or "Trace" for transcripts.
    void LoadWindow(const QString& name);

    QPointer<QWidget> iWindow;
    QPointer<NSTextViewWrapper> iEdit_;
    bool iSelfRelease = false;

    bool eventFilter(QObject* watched, QEvent* event) override;
};
