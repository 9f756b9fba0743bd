// The sidebar model shared by all browser windows: its favourite folders and devices. The sidebar
// itself comes with the sidebar work; the application delegate makes the model at start.
#pragma once

#include <QObject>

class NSideBar : public QObject {
    Q_OBJECT
public:
    NSideBar();
    ~NSideBar() override;

    void InitializeSideBaritems() {}
};
