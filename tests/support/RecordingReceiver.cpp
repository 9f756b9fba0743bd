/*
 * Stores each delivered message with its arrival time and answers questions from a queue of
 * prepared replies. CocoaResponseHandler records, calls the test's hook, then takes one reply for
 * a question and hands it to the sender whose address lies in the message data. Tests read the
 * records back, using the static helpers to decode payloads.
 */
#include "tests/support/RecordingReceiver.h"

#include "engine/core/CPortComm.h"
#include "engine/core/EngineClock.h"

#include <cstring>

namespace testutil {

void RecordingReceiver::CocoaResponseHandler(const PortMessage& message) {
    iMessages.push_back({message.context, message.id, message.data, EngineClock::Monotonic()});
    if (iOnMessage) iOnMessage(message);
    if (message.id == kMsgQuestion && message.data && !iReplies.empty()) {
        const Reply reply = iReplies.front();
        iReplies.pop_front();
        Sender(*message.data)
            ->SetReply(reply.code, static_cast<unsigned>(reply.text.size()),
                       reply.text.isEmpty() ? nullptr : reply.text.constData());
    }
}

void RecordingReceiver::QueueReplies(std::vector<Reply> replies) {
    iReplies.insert(iReplies.end(), replies.begin(), replies.end());
}

std::vector<RecordedMessage> RecordingReceiver::WithId(unsigned id) const {
    std::vector<RecordedMessage> found;
    for (const RecordedMessage& m : iMessages)
        if (m.id == id) found.push_back(m);
    return found;
}

// The data starts with the raw bytes of a pointer, copied out because a byte array promises no
// alignment. Data shorter than a pointer gives null.
CPortComm* RecordingReceiver::Sender(const QByteArray& data) {
    CPortComm* sender = nullptr;
    if (data.size() >= static_cast<qsizetype>(sizeof sender))
        std::memcpy(&sender, data.constData(), sizeof sender);
    return sender;
}

const void* RecordingReceiver::QuestionData(const QByteArray& data) {
    const void* question = nullptr;
    // With 8-byte pointers the question address fills bytes 8 to 15, so at least 16 are needed.
    if (data.size() >= static_cast<qsizetype>(2 * sizeof question))
        std::memcpy(&question, data.constData() + sizeof question, sizeof question);
    return question;
}

std::uint64_t RecordingReceiver::Word(const QByteArray& data) {
    // The size picks the width: 4 or 8 bytes; another size gives 0.
    if (data.size() == sizeof(std::uint32_t)) {
        std::uint32_t word = 0;
        std::memcpy(&word, data.constData(), sizeof word);
        return word;
    }
    std::uint64_t word = 0;
    if (data.size() == sizeof word) std::memcpy(&word, data.constData(), sizeof word);
    return word;
}

} // namespace testutil
