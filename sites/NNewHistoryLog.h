// The history log of connections and transfers. Its store and window come with the site-manager
// work; start-up makes it and quit saves it.
#pragma once

#include <QObject>

class NNewHistoryLog : public QObject {
    Q_OBJECT
public:
    NNewHistoryLog();
    ~NNewHistoryLog() override;

    static NNewHistoryLog* Shared();

    void Save() {}
};
