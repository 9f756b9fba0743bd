// The button of one tab: its icon and title, the selected, dimmed and busy marks, and the close
// box that shows while the pointer is over it.
#pragma once

#include <QAbstractButton>
#include <QIcon>

class QToolButton;

class NDragSwitchButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit NDragSwitchButton(QWidget* parent = nullptr);

    void SetIcon(const QIcon& icon);
    void SetSelected(bool selected);
    bool IsSelected() const { return iSelected; }
    void SetDimmed(bool dimmed);
    void SetBusy(bool busy);
    bool IsBusy() const { return iBusy; }
    void SetLocal(bool local) { iLocal = local; }
    // The close box; shown while the pointer is over the button (ShowCloseButton).
    QToolButton* CloseBox() const { return iClose; }
    void ShowCloseButton(bool show);

    QSize sizeHint() const override;

Q_SIGNALS:
    void Entered(NDragSwitchButton* button);
    void Exited(NDragSwitchButton* button);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QIcon iIcon;
    QToolButton* iClose = nullptr;
    bool iSelected = false;
    bool iDimmed = false;
    bool iBusy = false;
    bool iLocal = true;
};
