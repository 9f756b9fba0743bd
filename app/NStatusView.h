// How the status item shows the queue's percentage: nothing while it is off, " 45%" beside the
// item (here: in the tooltip and the browser windows' titles) while transfers run.
#pragma once

#include <QString>

class NStatusView {
public:
    bool iProgress = false;
    int iProgressValue = 0;

    void setIProgress(bool on) { iProgress = on; }
    void setIProgressValue(int value) { iProgressValue = value; }
    QString Title() const { return iProgress ? QStringLiteral(" %1%").arg(iProgressValue) : QString(); }
};
