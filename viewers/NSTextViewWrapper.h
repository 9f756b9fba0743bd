// The read-only text view of the text and transcript windows: it takes no typing, paste, cut
// or drop, and refuses every change but the program's own.
#pragma once

#include <QPlainTextEdit>

class NSTextViewWrapper : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit NSTextViewWrapper(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
