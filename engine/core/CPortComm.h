// A worker's channel to the main thread: questions (which wait for the answer), the end of an
// operation, progress, status texts and transcript lines, delivered to the bound receiver.
// Messages sent while the channel is unbound are dropped.
//
// Messages and their data (numbers in the machine's byte order):
//   1  question: this channel's address, then the question data's address (two pointers)
//   4  finished: this channel's address
//   5  file progress: 32 bits, seconds left << 16 | percent of the file
//   6  list progress: 32 bits, seconds left << 16 | (overall percent << 8 | file percent)
//   7  5 with the rate: 64 bits, bytes per second << 32 | the word of 5
//   8  6 with the rate: 64 bits, bytes per second << 32 | the word of 6
//   9  status text: UTF-8, no terminator
//   10 transcript line: its bytes, the first is the line's style
//   12 no file size known: 64 bits, rate << 32 | seconds left << 16 | 0xFFFF
//   18 folder mode: 64 bits, bytes moved since the previous 18
#pragma once

#include "engine/core/CCocoaHandler.h"
#include "engine/core/CProtected.h"
#include "engine/core/EngineTypes.h"

#include <QString>
#include <atomic>
#include <cstdint>

class PortMessageReceiver;
class PortMessageContext;

class CPortComm {
public:
    static constexpr int kMaxTextLength = 10000;
    static constexpr unsigned kReplyTextSize = 4096;

    explicit CPortComm(PortCommKind kind);
    CPortComm(const CPortComm&) = delete;
    CPortComm& operator=(const CPortComm&) = delete;
    virtual ~CPortComm();

    // Whether the sender's operation was aborted.
    virtual bool IsAborted() = 0;

    PortCommKind Kind() const { return iKind; }

    // --- main thread ---

    // Binds the receiver and the context put first in every message; null and null unbind.
    // A context is told SetHandlerActive(true).
    void SetCocoaHandler(PortMessageReceiver* target, PortMessageContext* context);

    // The answer to the question being asked; a text longer than 4,095 bytes is cut, and the
    // length kept is that of the text stored. Without text the previous text stays in place.
    void SetReply(int code, unsigned length, const char* text);

    // Called when a pane or task lets go of the channel; nothing to do.
    void DetachHandler() {}

    // Whether the worker waits in a question (from its posting until its answer is taken).
    bool QuestionPending() const { return iQuestionPending.load(); }

    // The owner lets go for good: the channel is unbound, messages still queued are dropped,
    // and a question waiting now or later is answered with stop. Runs before a worker object
    // is shut down (see CThread).
    void Retire();

    // --- worker ---

    // Posts question 1 and waits, without limit and without a stop test, for the reply; a
    // reply of 3 (ask again) posts the question again 100 ms later. Once the channel is retired
    // the answer is stop (2) at once, also while the question still waits for the main thread.
    // The reply text (when asked, with its length) stays valid until the next question.
    int ForwardMsgAndWait(const void* data, unsigned* replyLength = nullptr,
                          const char** replyText = nullptr);

    void SendFinished();

    // Message id with a copy of the bytes, or without data when bytes is null. False only
    // when the data could not be made.
    bool SendData(unsigned id, const void* bytes, std::size_t length);

    // The text's bytes without terminator; a text over 10,000 bytes is not sent.
    void SendText(unsigned id, const char* text);

    // At most one status text per 0.1 s; a status text (id 9) that comes sooner is kept and
    // goes out with a later progress call.
    void SendStatusText(unsigned id, const QString& text);

    // count: bytes moved since the last call, negative when no more bytes follow; fileSize:
    // the current file's size, 0 when unknown; list: the transfer runs over a list of files.
    void SendProgress(std::int64_t count, std::int64_t fileSize, bool list);

    // Progress state; the worker's alone. Times are EngineClock::Monotonic seconds.
    double iBytesDone = 0;
    double iFileBytesDone = 0;
    double iStartTime = 0;
    double iTotalBytes = 0;
    double iLastProgress = 0;
    double iLastRate = 0;
    double iLastItemProgress = 0;
    double iLastStatus = 0;
    double iTimeBase = 0;
    double iRate = 0;
    // Of iBytesDone, those counted as done without being moved (a resumed part, a skipped file):
    // the rates and the time left leave them out.
    double iUnmovedBytes = 0;
    bool iInFolderMode = false;

private:
    double MovedBytes() const { return iBytesDone > iUnmovedBytes ? iBytesDone - iUnmovedBytes : 0; }
    void SendFolderProgress(std::int64_t count, double now);
    void SendWord(unsigned id, std::uint64_t word, std::size_t size);

    PortCommKind iKind;
    QString iPendingStatus;
    CCocoaHandler iHandler;
    CProtected<bool> iReplyReady;
    std::atomic<bool> iQuestionPending{false};
    int iReplyCode = 0;
    unsigned iReplyLength = 0;
    char iReplyText[kReplyTextSize] = {};
};
