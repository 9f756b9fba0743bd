// A channel receiver for tests: records every message it gets (on the main thread) and answers
// questions from a list of prepared replies.
#pragma once

#include "engine/core/PortMessageReceiver.h"

#include <QByteArray>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

class CPortComm;

namespace testutil {

struct RecordedMessage {
    PortMessageContext* context = nullptr;
    unsigned id = 0;
    std::optional<QByteArray> data;
    double time = 0; // EngineClock::Monotonic() at delivery
};

class RecordingReceiver : public PortMessageReceiver {
public:
    struct Reply {
        int code = 0;
        QByteArray text;
    };

    void CocoaResponseHandler(const PortMessage& message) override;

    // Replies given to the next questions, one each, in order; a question that finds the
    // list empty stays unanswered.
    void QueueReplies(std::vector<Reply> replies);

    // Called for every message after it was recorded and before a question is answered.
    std::function<void(const PortMessage&)> iOnMessage;

    const std::vector<RecordedMessage>& Messages() const { return iMessages; }
    std::vector<RecordedMessage> WithId(unsigned id) const;

    // The sender of a question (1) or finished message (4).
    static CPortComm* Sender(const QByteArray& data);
    // The question data address of message 1.
    static const void* QuestionData(const QByteArray& data);
    // A 32- or 64-bit number payload.
    static std::uint64_t Word(const QByteArray& data);

private:
    std::vector<RecordedMessage> iMessages;
    std::deque<Reply> iReplies;
};

} // namespace testutil
