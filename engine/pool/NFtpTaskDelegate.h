// The owner of queued tasks: the transfer queue for its rows, a browser window for its preview
// downloads. A task turns its client's messages into these calls, all on the main thread.
//
// The defaults do nothing. A delegate that does not take questions (FtpTask_WFRMessage answers
// false) has every question answered with stop: nothing is overwritten and no log-in is
// given without the user.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

class CPortComm;
class CServerInfo;
class NClientManager;
class NFtpTask;

class NFtpTaskDelegate {
public:
    NFtpTaskDelegate() = default;
    NFtpTaskDelegate(const NFtpTaskDelegate&) = delete;
    NFtpTaskDelegate& operator=(const NFtpTaskDelegate&) = delete;

    // The pool the delegate's tasks take their clients from and give them back to.
    virtual NClientManager* CM() = 0;

    // A question of the task's client (`error` its code, `buttons` the answers offered): `data`
    // holds the address of the question's data (NFtpTask::QuestionData reads it). The answer
    // goes back later through portComm->SetReply (or NFtpTask::Reply); true when the delegate
    // takes the question, false to have it answered with stop at once.
    // A status text comes the same way, with error 57, buttons 0 and no channel; `data` is the
    // text (UTF-8) then, and the result does not count.
    virtual bool FtpTask_WFRMessage(const QByteArray& data, NFtpTask* sender, int error, int buttons,
                                    CPortComm* portComm) {
        (void)data, (void)sender, (void)error, (void)buttons, (void)portComm;
        return false;
    }

    // The task's command ended: 0 success, 6 the log-in is to be tried again (raise the task's
    // iLogin5 and start it again), 8 log-in refused or no client, 55 aborted, 27 stopped, any
    // other an FtpError. True hands the task over: it deletes itself a second later, and the
    // delegate must not use it any more.
    virtual bool FtpTask_CommandFinished(int code, NFtpTask* sender) {
        (void)code, (void)sender;
        return false;
    }

    // Messages 5 to 8: progress, time left and rate of the task's transfer (see CPortComm).
    virtual void FtpTask_Progress(const QByteArray& payload, NFtpTask* sender, unsigned msgId) {
        (void)payload, (void)sender, (void)msgId;
    }
    // Message 18: bytes moved in folder mode since the last one.
    virtual void FtpTask_InFolderProgress(const QByteArray& payload, NFtpTask* sender, unsigned msgId) {
        (void)payload, (void)sender, (void)msgId;
    }
    // Message 12: the transfer's size is not known; the row counts instead.
    virtual void FtpTask_ProgressTO(NFtpTask* sender) { (void)sender; }

    // A transcript line (style byte first) of the task's client.
    virtual void FtpTask_Trace(const QByteArray& line, NFtpTask* sender) { (void)line, (void)sender; }
    // The error a command ended with, to be traced with the client's last reply text (the client
    // is still the task's during this call).
    virtual void FtpTask_Trace(int error, NFtpTask* sender) { (void)error, (void)sender; }

    // Any other message id of the channel.
    virtual void FtpTask_SegmentHandler(unsigned msgId, NFtpTask* sender, const QByteArray& data) {
        (void)msgId, (void)sender, (void)data;
    }

    // A site was edited: its pooled clients are not handed out again (NClientManager::UpdateServers).
    virtual void UpdateServers(const CServerInfo& site, const QVariant& value, const QString& key);

protected:
    virtual ~NFtpTaskDelegate() = default;
};
