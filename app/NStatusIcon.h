// The status item of the application. Its menu and progress panel come with the status-item work;
// start-up makes it, and observer mode and activation tell it their state.
#pragma once

#include <QObject>

class NStatusIcon : public QObject {
    Q_OBJECT
public:
    NStatusIcon();
    ~NStatusIcon() override;

    void SetToObserver(bool observer) { iObserver = observer; }
    bool IsObserver() const { return iObserver; }
    void AppIsActive(bool active) { iActive = active; }
    bool IsAppActive() const { return iActive; }

private:
    bool iObserver = false;
    bool iActive = true;
};
