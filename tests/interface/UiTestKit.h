// What the interface tests and the screenshot program share: the application's look, the two
// palettes, and finding and answering the sheets a window shows, as a user would, by clicking.
#pragma once

#include "common/util/NAppHelpUi.h"
#include "platform/IcmpEcho.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPalette>
#include <QStyleFactory>
#include <QTest>
#include <QWidget>

namespace uitest {

inline QPalette LightPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(239, 239, 239));
    p.setColor(QPalette::WindowText, QColor(20, 20, 20));
    p.setColor(QPalette::Base, QColor(255, 255, 255));
    p.setColor(QPalette::AlternateBase, QColor(245, 245, 245));
    p.setColor(QPalette::Text, QColor(20, 20, 20));
    p.setColor(QPalette::Button, QColor(232, 232, 232));
    p.setColor(QPalette::ButtonText, QColor(20, 20, 20));
    p.setColor(QPalette::Highlight, QColor(48, 140, 198));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(255, 255, 220));
    p.setColor(QPalette::ToolTipText, Qt::black);
    p.setColor(QPalette::PlaceholderText, QColor(120, 120, 120));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(150, 150, 150));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(150, 150, 150));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(150, 150, 150));
    return p;
}

inline QPalette DarkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(45, 45, 48));
    p.setColor(QPalette::WindowText, QColor(230, 230, 230));
    p.setColor(QPalette::Base, QColor(30, 30, 32));
    p.setColor(QPalette::AlternateBase, QColor(40, 40, 44));
    p.setColor(QPalette::Text, QColor(230, 230, 230));
    p.setColor(QPalette::Button, QColor(60, 60, 64));
    p.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    p.setColor(QPalette::Highlight, QColor(42, 110, 190));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(60, 60, 64));
    p.setColor(QPalette::ToolTipText, QColor(230, 230, 230));
    p.setColor(QPalette::PlaceholderText, QColor(140, 140, 140));
    p.setColor(QPalette::Light, QColor(80, 80, 84));
    p.setColor(QPalette::Midlight, QColor(70, 70, 74));
    p.setColor(QPalette::Mid, QColor(50, 50, 54));
    p.setColor(QPalette::Dark, QColor(25, 25, 27));
    p.setColor(QPalette::Shadow, QColor(10, 10, 10));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
    return p;
}

inline void PrepareApplication() {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(LightPalette());
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    QApplication::setFont(font);
    NAppHelpUi::EnsureIconTheme();
    // The site editor's reachability ping never leaves the machine.
    IcmpEcho::SetLoopbackOnly(true);
    // The offscreen platform has no window manager to raise windows or take size hints.
    static const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (text.startsWith(QLatin1String("This plugin does not support"))) return;
        if (previous) previous(type, context, text);
    });
}

// The visible window-modal dialogs on the window, newest last.
inline QList<QDialog*> SheetsOn(QWidget* window) {
    QList<QDialog*> sheets;
    for (QDialog* d : window->findChildren<QDialog*>())
        if (d->isVisible()) sheets << d;
    return sheets;
}

inline QDialog* TopSheet(QWidget* window) {
    const QList<QDialog*> sheets = SheetsOn(window);
    return sheets.isEmpty() ? nullptr : sheets.last();
}

// The visible button of the dialog with that text (as shown, with the mnemonic marks removed).
inline QAbstractButton* ButtonTitled(QWidget* dialog, const QString& title) {
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->text().remove(QLatin1Char('&')) == title) return b;
    return nullptr;
}

// Where a user clicks: the middle of a button, the box of a check box.
inline void Click(QAbstractButton* button) {
    const bool box = button->inherits("QCheckBox") || button->inherits("QRadioButton");
    const QPoint at = box ? QPoint(8, button->height() / 2) : button->rect().center();
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, at);
}

} // namespace uitest
