/*
 * Shows a text file in a separate window that is built when first needed. The calls go in order:
 * Open makes the window and sets its font, SetTitle and SetTextFromFile fill it, and Show puts it
 * on screen. Closing the window drops it with its text, so the next Open builds a new one.
 */
#include "viewers/NTextViewer.h"

#include "common/util/FixedPitchFont.h"
#include "common/util/NAppHelpUi.h"
#include "viewers/NSTextViewWrapper.h"

#include <QEvent>
#include <QFile>
#include <QStringDecoder>
#include <QVBoxLayout>
#include <QWidget>

NTextViewer::NTextViewer() = default;

NTextViewer::~NTextViewer() {
    if (iWindow) {
        iWindow->removeEventFilter(this);
        delete iWindow.data();
    }
}

void NTextViewer::LoadWindow(const QString& name) {
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setObjectName(name);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->resize(640, 420);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    iEdit_ = new NSTextViewWrapper(window);
    layout->addWidget(iEdit_);
    iWindow = window;
    window->installEventFilter(this);
}

void NTextViewer::Open() {
    if (IsOpen()) return;
    if (!iWindow) LoadWindow(QStringLiteral("TextViewer"));
    iEdit_->setFont(FixedPitchFont(10));
}

bool NTextViewer::IsOpen() const {
    return iWindow && (iWindow->isVisible() || iWindow->isMinimized());
}

void NTextViewer::Show() {
    if (!iWindow) return;
    NAppHelpUi::PlaceOnScreen(iWindow);
    iWindow->show();
    iWindow->raise();
    iWindow->activateWindow();
}

void NTextViewer::SetTitle(const QString& title) {
    if (iWindow) iWindow->setWindowTitle(title);
}

bool NTextViewer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == iWindow && event->type() == QEvent::Close) windowWillClose();
    return QObject::eventFilter(watched, event);
}

void NTextViewer::windowWillClose() {
    if (!iWindow) return;
    QWidget* window = iWindow;
    window->removeEventFilter(this);
    iWindow = nullptr;
    iEdit_ = nullptr;
    // During a close event the window is still in use by Qt's dispatch, so deleting it at once
    // could crash; deleteLater waits for the event loop.
    window->deleteLater();
}

void NTextViewer::SetTextFromFile(const QString& path, bool convert, QPlainTextEdit* view) {
    if (!view) view = iEdit_;
    if (!view) return;
    QFile file(path);
    // A file that can't be opened leaves the old text standing, while an empty one clears it.
    if (!file.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = file.read(kMaxFileBytes);
    if (bytes.isEmpty()) {
        view->clear();
        return;
    }
    QString text;
    if (convert) {
        // One bad byte switches the whole text: a lone 0xE9 isn't valid UTF-8, and Latin-1 reads
        // it as é.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = decoder.decode(bytes);
        // A cut at the size limit may split the last character; anything else read as Latin-1.
        if (decoder.hasError()) text = QString::fromLatin1(bytes);
    } else {
        text = QString::fromLatin1(bytes);
    }
    view->setPlainText(text);
}
