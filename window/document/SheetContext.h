// What a sheet of a browser window carries to its end: the pane it is for, the sheet itself,
// the worker's channel that waits for the answer (a question), the command and a flag. The
// channel is held weakly: a client let go of while its question is shown is never answered.
#pragma once

#include "engine/core/CPortComm.h"
#include "engine/core/CThread.h"

#include <QPointer>
#include <memory>

class NFileBrowser;
class QObject;

struct SheetContext {
    QPointer<NFileBrowser> owner;
    QPointer<QObject> sheet;
    // The asking channel and the worker object that owns it.
    CPortComm* channel = nullptr;
    std::weak_ptr<CThread> channelOwner;
    int command = 0;
    // Login sheets: raised by the window after a refused log-in (not for a worker's question).
    // Reconnect question: the interrupted command is kept for replay.
    bool flag = false;

    // The answer for the waiting worker, when it is still there; false when it is gone.
    bool Reply(int code, const QByteArray& text = QByteArray()) const {
        const std::shared_ptr<CThread> alive = channelOwner.lock();
        if (!alive || !channel) return false;
        channel->SetReply(code, static_cast<unsigned>(text.size()),
                          text.isEmpty() ? nullptr : text.constData());
        return true;
    }
};
