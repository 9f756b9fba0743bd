// The connection pool: idle connections by server, lent to transfer tasks. Only its existence
// is needed yet; the pool's operations come with the connection-pool work.
#pragma once

#include <QObject>

class NClientManager : public QObject {
    Q_OBJECT
public:
    explicit NClientManager(QObject* parent = nullptr);
    ~NClientManager() override;

    // Pooled connections in use or idle; none yet.
    int Count() const { return 0; }
};
