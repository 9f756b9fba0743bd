// One command of a queued transfer (a row of the transfer queue, or a window's preview
// download) run on a client of its delegate's pool: the task takes a client, binds the client's
// channel to itself, starts the command, turns the client's messages into calls on its
// delegate, copies the results out when the command ends, and gives the client back (or has
// the pool drop it when its connection is in doubt).
//
// Main thread only. The delegate is not owned and must outlive its tasks (or clear itself
// with SetDelegate(nullptr)); a delegate call may delete the task, which then does nothing more.
// A task is owned by whoever made it, until FtpTask_CommandFinished answers true: the task
// then deletes itself a second later.
//
// The pool's clients are idle when handed out, so a start never waits: nothing here blocks
// the main thread (an abort closes the connection under the transfer without waiting, and a
// client being aborted is not handed out again until its command has ended).
#pragma once

#include "engine/core/PortMessageContext.h"
#include "engine/core/PortMessageReceiver.h"
#include "engine/ftp/CommandParameter.h"
#include "engine/local/LocalSetAside.h"
#include "engine/records/CFileInfoList.h"
#include "engine/records/CServerInfo.h"
#include "engine/text/XString.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class NClient;
class NClientManager;
class NFtpTaskDelegate;
class NTaskInfo;

class NFtpTask : public QObject, public PortMessageReceiver, public PortMessageContext {
public:
    // Told true when a transfer starts (commands 24 and 41 to 43) and false when it ends; the
    // application installs it to count running transfers.
    using TransferHook = std::function<void(bool running)>;

    NFtpTask();
    ~NFtpTask() override;

    void SetDelegate(NFtpTaskDelegate* delegate) { iDelegate_ = delegate; }
    NFtpTaskDelegate* Delegate() const { return iDelegate_; }
    // With `retain` the task owns the info and deletes it when another comes or the task goes;
    // otherwise it only points to it. The one retained before is deleted either way.
    void SetInfo(NTaskInfo* info, bool retain);
    NTaskInfo* Info() const { return iInfo_; }
    // The display name of the file a download fetches.
    const QString& FName() const { return iFName_; }
    const CServerInfo* ServerInfo() const { return iServerInfo_.get(); }
    // Gives the client back to the pool and, with a record, takes a copy of it.
    void SetServerInfo(const CServerInfo* site);
    // The item list or listing copied from the client when the last command ended.
    CFileInfoList* LastParam4() { return &iLastParam4_; }
    // The text result of the last command 47.
    const char* LastRetValue() const { return iLastRetValue_.CStr(); }
    // The local item the last command 46 set aside for its folder, for the queue's row to settle
    // once the folder's items ended (null: none). Unclaimed, it comes back with the task.
    std::unique_ptr<LocalSetAside> TakeReplacedLocalItem() { return std::move(iReplacedLocalItem_); }

    // Raised by the delegate before it runs again a task whose log-in was refused.
    bool iLogin5() const { return iLogin5_; }
    void setILogin5(bool value) { iLogin5_ = value; }
    bool iHandlerActive() const { return iHandlerActive_; }
    // The command now running; 0 when none.
    int iAsyncCommand() const { return iAsyncCommand_; }
    // False while a start from BeginThreadAsyncCommand has not been handed to the client.
    bool iAsyncCommandCompleted() const { return iAsyncCommandCompleted_; }
    // The pooled client in use; null when none.
    NClient* iClient() const { return iClient_.get(); }

    // Takes a client from the pool and binds it (see the source). False when there is none;
    // the delegate has then been told 8, unless the row waits for a connected client.
    bool CreateClient();
    // Takes a client and starts 24 (repeat the held command), 41 to 43 (queued download,
    // upload and delete of the parameter's items) or 44 to 48. Other codes only take the client.
    // False when no client was obtained or the start was refused.
    bool BeginAsyncCommand(int code, const CommandParameter& parameter = {});
    // The start of a preview download. While an earlier start or command is under way the
    // request waits and is tried again every 0.5 s; a newer request replaces a waiting one.
    void BeginThreadAsyncCommand(int code, std::unique_ptr<CFileInfoList> list);
    // True when there is nothing to abort. Otherwise the client is marked aborting and its
    // command is stopped (an FTP connection is closed under the transfer); the command then
    // ends with 55.
    bool AbortCurrentCommand();
    bool IsStillAborting() const;
    // Ends the client's connection without waiting for the server's goodbye.
    void Disconnect();
    // The display name of the list's second entry (a queue download's first entry is its folder).
    void AssignDownloadedFileName(const CFileInfoList* list);

    // Answers the question the task's client asks now; false when the task holds no client.
    bool Reply(int code, const QByteArray& text = {});
    // The address of the question's data in the data of FtpTask_WFRMessage; null when none.
    static const void* QuestionData(const QByteArray& data);

    void CocoaResponseHandler(const PortMessage& message) override;
    void SetHandlerActive(bool active) override { iHandlerActive_ = active; }

    static void SetTransferHook(TransferHook hook);

private:
    void HandleQuestion(const QByteArray& data);
    void CommandEnded();
    NClientManager* Pool() const;
    void CountTransfer(bool running);
    // Gives the client back to its pool (or only lets go of it when the pool is gone).
    void GiveBack();
    void DropClient();

    NFtpTaskDelegate* iDelegate_ = nullptr;
    NTaskInfo* iInfo_ = nullptr;
    std::unique_ptr<NTaskInfo> iRetainedInfo_;
    QString iFName_;
    std::unique_ptr<CServerInfo> iServerInfo_;
    bool iLogin5_ = false;
    std::shared_ptr<NClient> iClient_;
    // The pool the client came from, and whether it still exists.
    NClientManager* iClientPool_ = nullptr;
    std::weak_ptr<const int> iClientPoolGuard_;
    CFileInfoList iLastParam4_;
    XString iLastRetValue_;
    std::unique_ptr<LocalSetAside> iReplacedLocalItem_;
    bool iHandlerActive_ = false;
    int iAsyncCommand_ = 0;
    bool iAsyncCommandCompleted_ = true;
    // Whether the running command raised the count of running transfers.
    bool iCountedTransfer_ = false;

    // A preview download waiting for its turn.
    struct PendingStart {
        int code = 0;
        std::unique_ptr<CFileInfoList> list;
    };
    std::unique_ptr<PendingStart> iParamsForBeginCommand_;
    QTimer iPendingTimer_;

    // Expires when the task is deleted: a delegate call that deleted it ends the handling.
    std::shared_ptr<const int> iAliveToken_ = std::make_shared<const int>(0);
};
