/*
 * Takes styled lines, queues them for the views on screen and appends them to a private trace
 * file, from which a view attached later is filled again. AppendText is the way in: it checks
 * whether a view wants the text, queues it through AppendTextToTextField and then calls Store. The
 * queue iLostTexts and the time of the last update hold back bursts, and the timer empties what is
 * left. ReadFromFile drops the queue and replays the file, so queueing and storing belong together
 * in one call. No state is locked; the calls belong on the GUI thread.
 */
#include "viewers/NTrace.h"

#include "common/base/NAppHelp.h"
#include "common/util/FixedPitchFont.h"
#include "common/util/NAppHelpUi.h"
#include "platform/Localization.h"
#include "viewers/NSTextViewWrapper.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QLocale>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString gTraceFolderForTesting;

QString TraceFolder() {
    return gTraceFolderForTesting.isEmpty() ? NAppHelp::MainCacheFolder() : gTraceFolderForTesting;
}

// The longest piece of `text` from `start` that fits a record and ends on a character boundary.
qsizetype RecordPiece(const QByteArray& text, qsizetype start) {
    // 5,000 bytes of plain ASCII come out as pieces of 2,047, 2,047 and 906 bytes over three
    // calls.
    qsizetype length = std::min<qsizetype>(NTrace::kRecordLimit, text.size() - start);
    if (start + length >= text.size()) return length;
    // Never cut inside a UTF-8 sequence: back up over continuation bytes.
    qsizetype end = start + length;
    // text[end] is the first byte of the next piece. If a two-byte character lies at bytes 2046
    // and 2047, end starts on its second byte and steps back to 2046, so the whole character moves
    // to the next record.
    while (end > start && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    // A run of nothing but continuation bytes is not valid UTF-8 and has no boundary; it is cut at
    // the limit, since a length of 0 would keep the loop in Store from ending.
    return end > start ? end - start : length;
}

bool WriteAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than it was given, so the loop goes on from the first byte
        // not yet written; a call interrupted by a signal is simply repeated.
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += written;
    }
    return true;
}

// The text of a line as a view shows it: line ends of any kind become one line break.
QString ShownText(const QByteArray& text) {
    QString shown = QString::fromUtf8(text);
    // The pair goes first: replacing lone carriage returns before it would turn one CR LF into two
    // line breaks.
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

} // namespace

NTrace::NTrace() {
    Init();
    iUpdateTimer.setSingleShot(true);
    connect(&iUpdateTimer, &QTimer::timeout, this, &NTrace::UpdateLostTexts);
    // The palette change is delivered to the application object, so the filter sits there and not
    // on a view.
    if (qApp) qApp->installEventFilter(this);
}

bool NTrace::eventFilter(QObject* watched, QEvent* event) {
    // The colours follow the appearance: the views are drawn again from the file once the
    // program has taken the new appearance in.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && (iEdit_ || iAlternateEdit)) {
        QPointer<NTrace> self(this);
        // Waiting for the next turn of the event loop lets the event reach its other receivers
        // before the colours are read again.
        QTimer::singleShot(0, this, [self] {
            if (!self) return;
            // SetStyle returns early for the style it already holds; 0 matches none of the named
            // styles, so the colours are worked out anew.
            self->iCurrentFormat = 0;
            self->ReadFromFile();
            for (QPlainTextEdit* view :
                 {static_cast<QPlainTextEdit*>(self->iEdit_.data()), self->iAlternateEdit.data()})
                if (view)
                    if (QScrollBar* bar = view->verticalScrollBar()) bar->setValue(bar->maximum());
        });
    }
    return NTextViewer::eventFilter(watched, event);
}

NTrace::~NTrace() {
    Release();
}

void NTrace::SetTraceFolderForTesting(const QString& folder) {
    gTraceFolderForTesting = folder;
}

void NTrace::Init() {
    const QFont fixed = FixedPitchFont(10);
    iFont = fixed;
    iFontBold = fixed;
    iFontBold.setBold(true);
    QFont sans = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    sans.setPointSize(10);
    iFontBig = sans;
    iFontBig.setBold(true);
    iFontError = sans;
    iFontError.setItalic(true);
    iCurrentFormat = 0;
    iAttrDict = QTextCharFormat();
    iAttrDict.setFont(iFont);
    // With the epoch as the last update, the first text for a view counts as overdue and is shown
    // at once.
    iLastUpdate_ = QDateTime::fromMSecsSinceEpoch(0);
}

// --- Styles ---------------------------------------------------------------------------------------------

QTextCharFormat NTrace::FormatFor(int style) {
    // The format is returned by value, so a queued piece keeps its look when a later style changes
    // iAttrDict.
    SetStyle(style);
    return iAttrDict;
}

void NTrace::SetStyle(int style) {
    // Successive lines often share a style; the early return saves the look-up of the appearance
    // and fonts.
    if (style == iCurrentFormat) return;
    iCurrentFormat = style;
    const bool dark = NAppHelpUi::DarkModeQuick();
    const QColor label = dark ? QColor(230, 230, 230) : QColor(20, 20, 20);
    auto set = [&](const QColor& colour, const QFont& font) {
        iAttrDict.setForeground(colour);
        iAttrDict.setFont(font);
    };
    switch (style) {
    case kStyleNormal:
        set(label, iFont);
        break;
    // The colour and font of the line before stay in force. iCurrentFormat still changes, so a
    // following line of the earlier style is worked out again.
    case kStyleKeep:
        break;
    case kStyleReply:
        set(dark ? QColor::fromRgbF(0.33f, 0.65f, 0.98f) : QColor::fromRgbF(0.11f, 0.0f, 0.81f), iFont);
        break;
    case kStyleCommand:
        set(label, iFontBold);
        break;
    case kStyleConnection:
        set(dark ? QColor::fromRgbF(0.57f, 0.83f, 0.38f) : QColor::fromRgbF(0.0f, 0.39f, 0.0f), iFontBig);
        break;
    case kStyleNotice:
    case kStyleError:
        set(dark ? QColor::fromRgbF(0.46f, 0.71f, 0.57f) : QColor::fromRgbF(0.0f, 0.39f, 0.0f), iFontError);
        break;
    case kStyleInfo:
        set(dark ? QColor::fromRgbF(0.99f, 0.33f, 0.36f) : QColor(Qt::red), iFont);
        break;
    case kStyleGrey:
        set(dark ? QColor(Qt::lightGray) : QColor(Qt::darkGray), iFont);
        break;
    default:
        break;
    }
}

void NTrace::SetEditAttributes(QPlainTextEdit* view) {
    if (!view) return;
    view->setFont(iFont);
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view->setReadOnly(true);
}

// --- Lines -------------------------------------------------------------------------------------------------

void NTrace::AppendText(const QByteArray& line) {
    // A line of one byte has a style but no text. Byte 4 followed by "LIST" becomes the text
    // "LIST" in style 4.
    if (line.size() < 2) return;
    AppendText(line.mid(1), static_cast<unsigned char>(line.at(0)));
}

void NTrace::AppendText(const QByteArray& text, int style) {
    if (text.isEmpty()) return;
    // Raw console lines go to that console alone: they are neither queued for the transcript's
    // views nor stored.
    if (style == kStyleRawConsole) {
        if (iRawCmdField) iRawCmdField->appendPlainText(QString::fromUtf8(text));
        return;
    }
    // Without a view nothing is queued; the text still reaches the file and shows up at the next
    // replay.
    const bool shown = IsOpen() || iAlternateEdit;
    QByteArray stamp;
    if (style == kStyleConnection) {
        const QLocale locale;
        stamp = (locale.toString(QDateTime::currentDateTime(), QLocale::ShortFormat) + QStringLiteral(": "))
                    .toUtf8();
        // The stamp and its line go out together: a stamp alone would wait for the next event.
        if (shown) QueueShownText(stamp, kStyleConnection);
    }
    if (shown) AppendTextToTextField(text, style);
    // The stamp is stored as a record of its own ahead of its line, in the order the views get
    // them.
    if (!stamp.isEmpty()) Store(stamp, kStyleConnection);
    Store(text, style);
}

void NTrace::QueueShownText(const QByteArray& text, int style) {
    QString shown = ShownText(text);
    if (shown.isEmpty()) return;
    // A message left open ("Finding files... ") is finished by one of its own kind; any other
    // starts a line of its own.
    if (!iShownEndsLine && style != iShownStyle) shown.prepend(QLatin1Char('\n'));
    iShownEndsLine = shown.endsWith(QLatin1Char('\n'));
    iShownStyle = style;
    iLostTexts.append({shown, FormatFor(style)});
}

void NTrace::AppendTextToTextField(const QByteArray& text, int style) {
    // QueueShownText adds nothing for a text that decodes to nothing; the unchanged queue length
    // tells that no update is due.
    const qsizetype queued = iLostTexts.size();
    QueueShownText(text, style);
    if (iLostTexts.size() == queued) return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // More than a second after the last direct update the whole queue goes out, earlier leftovers
    // included. With lines at 0, 0.4 and 0.9 s the first shows at once and the other two wait
    // until 3.9 s, unless another line comes after the first second and takes them along.
    if (iLastUpdate_.msecsTo(now) > 1000) {
        AppendToViews(iLostTexts);
        iLostTexts.clear();
        iLastUpdate_ = now;
        QPlainTextEdit* view = iEdit_ ? static_cast<QPlainTextEdit*>(iEdit_.data()) : iAlternateEdit.data();
        iTextLength = view ? view->document()->characterCount() : 0;
        iUpdateTimer.stop();
        return;
    }
    // A burst: shown together 3 s after its last line.
    iUpdateTimer.start(3000);
}

// The last update time is left alone here, so the next line can still be shown without waiting.
void NTrace::UpdateLostTexts() {
    AppendToViews(iLostTexts);
    iLostTexts.clear();
}

void NTrace::AppendToViews(const QList<QPair<QString, QTextCharFormat>>& pieces) {
    for (QPlainTextEdit* view : {static_cast<QPlainTextEdit*>(iEdit_.data()), iAlternateEdit.data()}) {
        if (!view) continue;
        QTextDocument* document = view->document();
        QTextCursor cursor(document);
        cursor.beginEditBlock();
        // The length is checked once per batch, before the insertion: 50,001 characters shrink to
        // 48,001, and a large batch may then take the view past the limit until the next one.
        if (document->characterCount() > kViewLimit) {
            cursor.setPosition(0);
            cursor.setPosition(kViewTrim, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
        cursor.movePosition(QTextCursor::End);
        for (const auto& [text, format] : pieces)
            cursor.insertText(text, format);
        cursor.endEditBlock();
        // The view jumps to its end on every batch, also when the user had scrolled up.
        if (QScrollBar* bar = view->verticalScrollBar()) bar->setValue(bar->maximum());
    }
}

// --- The trace file
// ------------------------------------------------------------------------------------------

bool NTrace::OpenForAppend() {
    // The file is made once but may be opened many times, because ReadFromFile and a failed write
    // close the handle while the path stays.
    if (iFileHandle >= 0) return true;
    if (!iFileMade) {
        const QString folder = TraceFolder();
        if (folder.isEmpty() || !QDir().mkpath(folder)) return false;
        // mkstemp writes the chosen name over the six X's, so it needs this array's own buffer,
        // and the path is read back from it afterwards.
        QByteArray name = QFile::encodeName(folder + QStringLiteral("/trace.XXXXXX"));
        // mkstemp makes the file readable by the user alone; nothing else is ever written there.
        const int fd = ::mkstemp(name.data());
        if (fd < 0) return false;
        ::fchmod(fd, S_IRUSR | S_IWUSR);
        ::close(fd);
        iXRTFPath = QFile::decodeName(name);
        iFileMade = true;
    }
    const QByteArray path = QFile::encodeName(iXRTFPath);
    // There is no O_CREAT, so a file deleted meanwhile is not made again and the text is not kept.
    // O_NOFOLLOW refuses a symbolic link put in its place, and O_CLOEXEC keeps the handle out of
    // programs started from here.
    iFileHandle = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    return iFileHandle >= 0;
}

void NTrace::Store(const QByteArray& text, int style) {
    if (text.isEmpty() || !OpenForAppend()) return;
    // The head has room for two digits only; a style outside 0 to 99 is stored as 1, the normal
    // style.
    const unsigned styleDigits = style >= 100 || style < 0 ? 1u : unsigned(style);
    // A long text becomes several records of the same style, cut on character boundaries; each
    // record goes out in one write so that a record is never left half written by us.
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype length = RecordPiece(text, at);
        // Six digits and the closing zero, which is not written: style 3 with 12 bytes of text
        // gives "030012".
        char head[7];
        std::snprintf(head, sizeof head, "%02u%04u", styleDigits, unsigned(length));
        QByteArray record(head, 6);
        record.append(text.constData() + at, length);
        if (!WriteAll(iFileHandle, record)) {
            // The rest of this text is dropped; closing the handle makes the next Store open the
            // file afresh.
            CloseTraceFile();
            return;
        }
        at += length;
    }
}

void NTrace::CloseTraceFile() {
    if (iFileHandle >= 0) ::close(iFileHandle);
    iFileHandle = -1;
}

QList<QPair<int, QByteArray>> NTrace::ReadRecords(const QString& path) {
    QList<QPair<int, QByteArray>> records;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return records;
    for (;;) {
        const QByteArray head = file.read(6);
        // The end of the file shows as a head of 0 bytes. Records carry no separator, so after a
        // cut or malformed one there is no way to find the next, and what was read so far is
        // returned.
        if (head.size() != 6) break;
        bool styleOk = false, lengthOk = false;
        const int style = head.left(2).toInt(&styleOk);
        const int length = head.mid(2, 4).toInt(&lengthOk);
        if (!styleOk || !lengthOk || length < 0 || length > kRecordLimit) break;
        const QByteArray text = file.read(length);
        if (text.size() != length) break;
        records.append({style, text});
    }
    return records;
}

QString NTrace::HeaderLine() const {
    return Localization::Text(QStringLiteral(MLOC("MainTitleVer")))
               .arg(NAppHelp::BoundleInfoFor(QStringLiteral("CFBundleVersion")).toString()) +
           QLatin1Char('\n');
}

void NTrace::ReadFromFile() {
    iTextLength = 0;
    // Texts that came through AppendText are already in the file; left in the queue they would
    // appear a second time after the replay.
    iLostTexts.clear();
    QList<QPair<QString, QTextCharFormat>> pieces;
    pieces.append({HeaderLine(), FormatFor(kStyleNormal)});
    CloseTraceFile();
    if (iFileMade) {
        for (const auto& [style, text] : ReadRecords(iXRTFPath)) {
            SetStyle(style);
            const QString shown = ShownText(text);
            if (!shown.isEmpty()) pieces.append({shown, iAttrDict});
        }
    }
    // One view is filled, the window's before the mirror, which is why Open and SetTextField
    // arrange what is attached before they call this.
    QPlainTextEdit* view = iEdit_ ? static_cast<QPlainTextEdit*>(iEdit_.data()) : iAlternateEdit.data();
    if (!view) return;
    view->clear();
    QTextCursor cursor(view->document());
    cursor.beginEditBlock();
    for (const auto& [text, format] : pieces)
        cursor.insertText(text, format);
    cursor.endEditBlock();
    iTextLength = view->document()->characterCount();
}

// --- Views
// ---------------------------------------------------------------------------------------------------

void NTrace::SetTextField(QPlainTextEdit* view) {
    iAlternateEdit = view;
    if (!view) return;
    SetEditAttributes(view);
    view->clear();
    // An open window would be chosen by ReadFromFile in place of the new mirror view, so it is
    // closed first.
    if (iWindow) iWindow->close();
    ReadFromFile();
    if (QScrollBar* bar = view->verticalScrollBar()) bar->setValue(bar->maximum());
}

void NTrace::Open() {
    if (IsOpen()) return;
    if (!iWindow) LoadWindow(QStringLiteral("Trace"));
    SetEditAttributes(iEdit_);
    // The mirror view is set aside while the history fills the window's view.
    QPointer<QPlainTextEdit> mirror = iAlternateEdit;
    iAlternateEdit = nullptr;
    ReadFromFile();
    iAlternateEdit = mirror;
}

void NTrace::ClearTrace() {
    // Texts still waiting belong to what is being cleared and would otherwise turn up below the
    // new header.
    iLostTexts.clear();
    // The header ends its line, so the next text needs no break in front of it.
    iShownEndsLine = true;
    for (QPlainTextEdit* view : {static_cast<QPlainTextEdit*>(iEdit_.data()), iAlternateEdit.data()}) {
        if (!view) continue;
        view->clear();
        QTextCursor cursor(view->document());
        cursor.insertText(HeaderLine(), FormatFor(kStyleNormal));
        if (QScrollBar* bar = view->verticalScrollBar()) bar->setValue(bar->maximum());
    }
}

void NTrace::windowWillClose() {
    iUpdateTimer.stop();
    iTextLength = 0;
    NTextViewer::windowWillClose();
}

// Safe to repeat, as the destructor does after an earlier call: the file is removed only while
// iFileMade is set. A line stored afterwards makes a new file.
void NTrace::Release() {
    iTextLength = 0;
    iAlternateEdit = nullptr;
    iUpdateTimer.stop();
    iLostTexts.clear();
    CloseTraceFile();
    if (iFileMade) QFile::remove(iXRTFPath);
    iFileMade = false;
    iXRTFPath.clear();
}
