// The container of one side of a browser window: the tab strip with its navigation buttons, the
// tab view below it and the side's status strip.
#pragma once

#include <QWidget>

class NTabs;
class QLabel;
class QStackedWidget;

class NBrowserTab : public QWidget {
    Q_OBJECT
public:
    explicit NBrowserTab(QWidget* parent = nullptr);

    void SetTab(NTabs* tabs) { iTab = tabs; }
    NTabs* Tab() const { return iTab; }
    NTabs* Strip() const { return iStrip; }
    QStackedWidget* TabView() const { return iTabView; }
    QWidget* NavView() const { return iNavView; }
    QLabel* Status() const { return iStatus; }
    // The height of the tab strip + 1.
    int iTabHeight() const { return iTabHeight_; }

private:
    NTabs* iTab = nullptr;
    NTabs* iStrip = nullptr;
    QStackedWidget* iTabView = nullptr;
    QWidget* iNavView = nullptr;
    QLabel* iStatus = nullptr;
    int iTabHeight_ = 0;
};
