// The transcript of one connection (a pane's or a transfer's): the lines the engine sends as
// message 10 and the window's own notices, shown styled in its own window and in a mirror view
// (the browser window's log view), and kept in a trace file in the cache folder from which the
// history is shown again whenever a view is attached.
//
// Trace file: records of a 2-digit style, a 4-digit length and at most 2,047 bytes of UTF-8
// text, nothing else. The file is made with mkstemp ("trace.XXXXXX", readable by the user
// alone) at the first line kept, each record goes out whole in one append, and it is deleted by
// Release. Lines of the engine come with PASS masked; no other line holds a password.
//
// Views are updated at most once a second plus once 3 s after a burst; each keeps about the
// last 50,000 characters.
#pragma once

#include "viewers/NTextViewer.h"

#include <QByteArray>
#include <QDateTime>
#include <QFont>
#include <QList>
#include <QPointer>
#include <QTextCharFormat>
#include <QTimer>

class QPlainTextEdit;

class NTrace : public NTextViewer {
    Q_OBJECT
public:
    // Styles of the first byte of a line.
    enum : int {
        kStyleNormal = 1,
        kStyleKeep = 2,
        kStyleReply = 3,
        kStyleCommand = 4,
        kStyleConnection = 5,
        kStyleNotice = 6,
        kStyleInfo = 7,
        kStyleError = 8,
        kStyleRawConsole = 98,
        kStyleGrey = 99,
    };
    static constexpr int kRecordLimit = 2047;
    static constexpr int kViewLimit = 50000;
    static constexpr int kViewTrim = 2000;

    NTrace();
    ~NTrace() override;

    // A line as the engine sends it: the style byte, then the text; fewer than 2 bytes: nothing.
    void AppendText(const QByteArray& line);
    void AppendText(const QByteArray& text, int style);
    void AppendText(const QString& text, int style) { AppendText(text.toUtf8(), style); }
    // Shows a text in the window's view and the mirror view (nothing is kept).
    void AppendTextToTextField(const QByteArray& text, int style);
    // Attaches the mirror view (null detaches it): the history is replayed into it.
    void SetTextField(QPlainTextEdit* view);
    QPlainTextEdit* AlternateEdit() const { return iAlternateEdit; }
    void Open() override;
    // Empties the views (the file keeps its records) and shows the header line.
    void ClearTrace();
    // The raw command console's view, which gets the lines of style 98.
    void SetRawCmdField(QPlainTextEdit* console) { iRawCmdField = console; }
    void CloseTraceFile();
    // Tears the transcript down and deletes its file.
    void Release();
    // The replay of the trace file into the window's view, else the mirror view.
    void ReadFromFile();
    void SetStyle(int style);
    void UpdateLostTexts();
    QDateTime iLastUpdate() const { return iLastUpdate_; }
    void setILastUpdate(const QDateTime& when) { iLastUpdate_ = when; }

    // The trace file's path ("" until the first line is kept, or without a cache folder).
    QString TracePath() const { return iXRTFPath; }
    // Where trace files are made (the cache folder by default).
    static void SetTraceFolderForTesting(const QString& folder);
    // The records of a trace file as (style, text) pairs; reading ends at a cut record.
    static QList<QPair<int, QByteArray>> ReadRecords(const QString& path);

protected:
    void windowWillClose() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Puts a text in line for the views, on a line of its own where the last one was left open.
    void QueueShownText(const QByteArray& text, int style);
    void Init();
    void SetEditAttributes(QPlainTextEdit* view);
    void Store(const QByteArray& text, int style);
    bool OpenForAppend();
    void AppendToViews(const QList<QPair<QString, QTextCharFormat>>& pieces);
    QTextCharFormat FormatFor(int style);
    QString HeaderLine() const;

    qint64 iTextLength = 0;
    QTextCharFormat iAttrDict;
    QList<QPair<QString, QTextCharFormat>> iLostTexts;
    // Whether the last text for the views ended its line, and its style.
    bool iShownEndsLine = true;
    int iShownStyle = -1;
    QPointer<QPlainTextEdit> iAlternateEdit;
    QFont iFont, iFontBold, iFontBig, iFontError;
    QString iXRTFPath;
    int iFileHandle = -1;
    bool iFileMade = false;
    QPointer<QPlainTextEdit> iRawCmdField;
    int iCurrentFormat = 0;
    QDateTime iLastUpdate_;
    QTimer iUpdateTimer;
};
