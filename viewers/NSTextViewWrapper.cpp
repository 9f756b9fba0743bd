/*
 * Turns a plain text editor into a display by making it read-only, without undo history, and by
 * turning down pasted data and drops in the overrides.
 */
#include "viewers/NSTextViewWrapper.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QKeySequence>

NSTextViewWrapper::NSTextViewWrapper(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setAcceptDrops(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // setReadOnly resets these flags, so keyboard selection has to be added after it.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void NSTextViewWrapper::keyPressEvent(QKeyEvent* event) {
    // Moving, selecting and copying only.
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll) ||
        event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::ShiftModifier) {
        // Shift+Insert and Shift+Delete mean paste and cut on some platforms and would pass the
        // Shift test above.
        if (event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut)) return;
        QPlainTextEdit::keyPressEvent(event);
    }
}

void NSTextViewWrapper::insertFromMimeData(const QMimeData*) {}

bool NSTextViewWrapper::canInsertFromMimeData(const QMimeData*) const {
    return false;
}

void NSTextViewWrapper::dragEnterEvent(QDragEnterEvent* event) {
    event->ignore();
}

void NSTextViewWrapper::dropEvent(QDropEvent* event) {
    event->ignore();
}
