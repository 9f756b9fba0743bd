// Pieces of the pool and task tests: a delegate that records every call and answers questions
// the way a test says, a row whose lost-connection mark the task reads, and a protocol client
// whose command bodies the test plays on its worker (no network).
#pragma once

#include "engine/core/CPortComm.h"
#include "engine/core/EngineClock.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/pool/NClientManager.h"
#include "engine/pool/NFtpTask.h"
#include "engine/pool/NFtpTaskDelegate.h"
#include "engine/pool/NTaskRow.h"

#include <QByteArray>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace pooltest {

class RecordingTaskDelegate : public NFtpTaskDelegate {
public:
    struct Question {
        int code = 0;
        int buttons = 0;
        const void* data = nullptr;
    };
    // The answer to a question, given on a later turn of the event loop as a sheet would;
    // none leaves the question to the task (which answers stop).
    using Answer = std::function<std::optional<int>(const Question&)>;

    NClientManager* CM() override { return iPool; }

    bool FtpTask_WFRMessage(const QByteArray& data, NFtpTask* sender, int error, int buttons,
                            CPortComm* portComm) override {
        if (!portComm) {
            iStatus.push_back(data);
            return false;
        }
        const Question question{error, buttons, NFtpTask::QuestionData(data)};
        iQuestions.push_back(question);
        if (iOnQuestion) iOnQuestion(question, sender);
        if (!iAnswer) return false;
        const std::optional<int> answer = iAnswer(question);
        if (!answer) return false;
        QPointer<NFtpTask> task(sender);
        QTimer::singleShot(0, [task, code = *answer] {
            if (task) task->Reply(code);
        });
        return true;
    }
    bool FtpTask_CommandFinished(int code, NFtpTask* sender) override {
        iFinished.push_back(code);
        if (iOnFinished) iOnFinished(code, sender);
        return iHandOver;
    }
    void FtpTask_Progress(const QByteArray& payload, NFtpTask*, unsigned msgId) override {
        iProgress.emplace_back(msgId, payload);
    }
    void FtpTask_InFolderProgress(const QByteArray& payload, NFtpTask*, unsigned msgId) override {
        iProgress.emplace_back(msgId, payload);
    }
    void FtpTask_ProgressTO(NFtpTask*) override { iProgress.emplace_back(kMsgRateNoSize, QByteArray()); }
    void FtpTask_Trace(const QByteArray& line, NFtpTask*) override { iTrace.push_back(line); }
    void FtpTask_Trace(int error, NFtpTask*) override { iTracedErrors.push_back(error); }
    void FtpTask_SegmentHandler(unsigned msgId, NFtpTask*, const QByteArray& data) override {
        iSegments.emplace_back(msgId, data);
    }

    // The ids of the progress calls in order (12 for FtpTask_ProgressTO).
    std::vector<unsigned> ProgressIds() const {
        std::vector<unsigned> ids;
        for (const auto& entry : iProgress)
            ids.push_back(entry.first);
        return ids;
    }
    bool TraceHas(const QByteArray& text) const {
        for (const QByteArray& line : iTrace)
            if (line.contains(text)) return true;
        return false;
    }

    NClientManager* iPool = nullptr;
    Answer iAnswer;
    bool iHandOver = false;
    std::function<void(const Question&, NFtpTask*)> iOnQuestion;
    std::function<void(int, NFtpTask*)> iOnFinished;

    std::vector<Question> iQuestions;
    std::vector<QByteArray> iStatus;
    std::vector<std::pair<unsigned, QByteArray>> iProgress;
    std::vector<QByteArray> iTrace;
    std::vector<int> iTracedErrors;
    std::vector<int> iFinished;
    std::vector<std::pair<unsigned, QByteArray>> iSegments;
};

class TestRow : public NTaskRow {
public:
    bool iConnClosed() const override { return iClosed; }
    void setIConnClosed(bool closed) override { iClosed = closed; }
    bool iClosed = false;
};

// A client whose queued commands run a body of the test on the worker instead of talking to a
// server; the log-in step before them counts as done.
class ScriptClient : public CFtpClient {
public:
    using Body = std::function<bool(ScriptClient&)>;

    int GetClientType() override { return iType; }
    bool ReconnectForItems(CFileInfoList*) override { return true; }
    bool Download() override { return Play(); }
    bool Upload() override { return Play(); }
    bool DeleteItems() override { return Play(); }

    // A question as the engine asks it.
    int AskQuestion(int code, int buttons, const void* data = nullptr) { return Ask(code, buttons, data); }
    // A message of the channel as the engine sends it.
    void Send(unsigned id, const void* bytes, size_t length) { CPortComm::SendData(id, bytes, length); }
    // A transcript line through the connection's own writer.
    void Trace(const char* text) { Log(text, kStyleNotice); }

    Body iBody;
    int iType = kClientFtp;
    std::atomic<int> iRuns{0};
    std::atomic<int> iLastAnswer{-1};

private:
    bool Play() {
        ++iRuns;
        return iBody ? iBody(*this) : true;
    }
};

} // namespace pooltest
