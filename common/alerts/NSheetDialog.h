// The window of a sheet or question: Escape and the close box do what its owner says (usually
// press Cancel) instead of closing it unanswered.
#pragma once

#include <QDialog>
#include <functional>

class NSheetDialog : public QDialog {
    Q_OBJECT
public:
    explicit NSheetDialog(QWidget* parent = nullptr) : QDialog(parent) {}

    // Run for Escape and the close box; without it they do nothing.
    std::function<void()> onEscape;

    void reject() override {
        if (onEscape) onEscape();
    }
};
