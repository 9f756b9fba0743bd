/*
 * Carries a worker's messages to the receiver on the main thread and brings answers back. Messages
 * go into iHandler, either posted and forgotten or, for a question, waited for; the answer returns
 * through SetReply, which fills the reply fields and then raises iReplyReady. Progress calls add
 * to byte counters and pack them into numbers only when an interval has run out, so a fast
 * transfer does not flood the main thread. Rates and times left depend on the public start times
 * and totals, which must be set before progress is reported.
 */
#include "engine/core/CPortComm.h"

#include "engine/core/EngineClock.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr double kProgressInterval = 0.5;
constexpr double kFolderProgressInterval = 2.0;
constexpr double kRateInterval = 4.0;
constexpr double kItemInterval = 0.1;
constexpr double kStatusInterval = 0.1;
constexpr std::int64_t kReplyPollMicroseconds = 200000;
constexpr std::int64_t kAskAgainMicroseconds = 100000;

// Field limits. 65535 seconds reads as "unknown" on the receiving side; rates stop below
// 0xFFFFFFFE, which the receivers show as a link being made.
constexpr std::uint64_t kMaxSeconds = 0xFFFF;
constexpr std::uint64_t kMaxPercent = 100;
constexpr std::uint64_t kMaxRate = 0xFFFFFFFD;

// More than the interval since the mark; a clock that stepped back counts as passed.
bool Passed(double now, double mark, double interval) {
    return now - mark > interval || now < mark;
}

// Truncated toward zero into [0, max]; NaN gives 0 and anything too large gives max.
std::uint64_t Field(double value, std::uint64_t max) {
    // The negated test also catches NaN, which fails the comparison. The range is checked before
    // the cast because converting a double that does not fit is undefined.
    if (!(value > 0)) return 0;
    if (value >= static_cast<double>(max)) return max;
    return static_cast<std::uint64_t>(value);
}

double PerSecond(double bytes, double since, double now) {
    const double elapsed = now - since;
    return elapsed > 0 ? bytes / elapsed : 0;
}

// The result is used as a divisor for the time left, so it must not be zero. At 0.1 bytes per
// second, 1000 bytes left read as 10000 seconds.
double PerSecondOrTenth(double bytes, double since, double now) {
    const double rate = PerSecond(bytes, since, now);
    return rate == 0 ? 0.1 : rate;
}

double Percent(double part, double whole) {
    return whole > 0 ? part / whole * 100 : 0;
}

} // namespace

CPortComm::CPortComm(PortCommKind kind) : iKind(kind) {
    iReplyReady.Set(false);
}

CPortComm::~CPortComm() = default;

void CPortComm::SetCocoaHandler(PortMessageReceiver* target, PortMessageContext* context) {
    iHandler.Bind(target, context);
}

void CPortComm::SetReply(int code, unsigned length, const char* text) {
    // Never longer than the buffer, so a reader of length bytes stays inside it.
    const unsigned kept = std::min(length, kReplyTextSize - 1);
    iReplyCode = code;
    iReplyLength = kept;
    if (kept != 0 && text) {
        std::memcpy(iReplyText, text, kept);
        iReplyText[kept] = '\0';
    }
    // Raised last: the worker reads code, length and text as soon as it sees the flag.
    iReplyReady.Set(true);
}

void CPortComm::Retire() {
    iHandler.Retire();
}

int CPortComm::ForwardMsgAndWait(const void* data, unsigned* replyLength, const char** replyText) {
    iQuestionPending.store(true);
    // Lowers the flag on whichever path returns, so QuestionPending cannot stay true after the
    // answer.
    struct Lower {
        std::atomic<bool>& flag;
        ~Lower() { flag.store(false); }
    } lower{iQuestionPending};
    double mark = EngineClock::Monotonic();
    for (;;) {
        if (replyText) *replyText = nullptr;
        std::optional<QByteArray> payload;
        try {
            const void* pointers[2] = {static_cast<const void*>(this), data};
            payload = QByteArray(reinterpret_cast<const char*>(pointers), sizeof pointers);
        } catch (const std::bad_alloc&) {
            std::fputs("ForwardMsgAndWait: can't create message data.\n", stdout);
            return kAnswerStop;
        }
        // Cleared before posting, since the receiver may call SetReply while Post is still
        // waiting; clearing afterwards would wipe that answer and leave the loop below waiting for
        // another.
        iReplyReady.Set(false);
        iHandler.Post(kMsgQuestion, std::move(payload), true);
        // The owner let go while the question waited for the main thread.
        if (iHandler.IsRetired()) {
            if (replyLength) *replyLength = 0;
            return kAnswerStop;
        }

        // The time the question took does not lower the rate or raise the time left. Each
        // stretch is counted once, also when the question is asked again.
        const double now = EngineClock::Monotonic();
        iStartTime += now - mark;
        iTimeBase += now - mark;
        mark = now;

        while (!iReplyReady.Get()) {
            // The owner has let go: nobody will answer any more.
            if (iHandler.IsRetired()) {
                if (replyLength) *replyLength = 0;
                return kAnswerStop;
            }
            SleepMicroseconds(kReplyPollMicroseconds);
        }
        const int answer = iReplyCode;
        if (answer != kAnswerAskAgain) {
            // The text is handed out only together with its length; a caller that asks for the
            // text alone gets null.
            if (replyLength) {
                *replyLength = iReplyLength;
                if (replyText) *replyText = iReplyText;
            }
            return answer;
        }
        SleepMicroseconds(kAskAgainMicroseconds);
    }
}

void CPortComm::SendFinished() {
    const void* self = this;
    SendData(kMsgFinished, &self, sizeof self);
}

// The bytes are copied, so the caller may reuse its buffer at once. True says that the message was
// made, not that it was delivered: an unbound or retired handler drops it silently.
bool CPortComm::SendData(unsigned id, const void* bytes, std::size_t length) {
    std::optional<QByteArray> data;
    if (bytes) {
        try {
            data = QByteArray(static_cast<const char*>(bytes), static_cast<qsizetype>(length));
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    iHandler.Post(id, std::move(data), false);
    return true;
}

void CPortComm::SendText(unsigned id, const char* text) {
    if (!text) return;
    // Looks at no more than 10001 bytes, enough to tell a text of 10000, which is sent, from a
    // longer one.
    const std::size_t length = strnlen(text, kMaxTextLength + 1);
    if (length > static_cast<std::size_t>(kMaxTextLength)) return;
    SendData(id, text, length);
}

void CPortComm::SendStatusText(unsigned id, const QString& text) {
    const double now = EngineClock::Monotonic();
    if (Passed(now, iLastStatus, kStatusInterval)) {
        const QByteArray utf8 = text.toUtf8();
        SendData(id, utf8.constData(), static_cast<std::size_t>(utf8.size()));
        iLastStatus = now;
        // A kept text is older than this one and must not replace it later.
        if (id == kMsgStatusText) iPendingStatus = QString();
    } else if (id == kMsgStatusText) {
        // Only the newest text is kept; other ids that come too soon are dropped.
        iPendingStatus = text;
    }
}

void CPortComm::SendWord(unsigned id, std::uint64_t word, std::size_t size) {
    if (size == sizeof(std::uint32_t)) {
        const auto narrow = static_cast<std::uint32_t>(word);
        SendData(id, &narrow, sizeof narrow);
    } else {
        SendData(id, &word, sizeof word);
    }
}

void CPortComm::SendFolderProgress(std::int64_t count, double now) {
    // A count of zero or less skips the interval, so the end of a transfer sends what is left at
    // once.
    if (count > 0) {
        iBytesDone += static_cast<double>(count);
        iFileBytesDone += static_cast<double>(count);
        if (!Passed(now, iLastProgress, kFolderProgressInterval)) return;
    }
    if (iBytesDone == 0) return;
    const std::uint64_t bytes = Field(iBytesDone, std::numeric_limits<std::uint64_t>::max());
    // Reset only when the message could be made; otherwise the bytes ride along with the next one.
    // Calls of 500 and 700 bytes held back by the interval and one of 300 after it arrive as 1500.
    if (SendData(kMsgFolderBytes, &bytes, sizeof bytes)) iBytesDone = 0;
    iLastProgress = now;
}

void CPortComm::SendProgress(std::int64_t count, std::int64_t fileSize, bool list) {
    const double now = EngineClock::Monotonic();
    if (iInFolderMode) {
        SendFolderProgress(count, now);
        return;
    }
    if (count < 0) return;

    const double size = static_cast<double>(fileSize);
    if (fileSize == 0 && Passed(now, iLastProgress, kProgressInterval)) {
        iRate = PerSecond(MovedBytes(), iStartTime, now);
        const double timeLeftRate = PerSecond(MovedBytes(), iTimeBase, now);
        // Without a rate the time left is infinite, which Field cuts to 65535, the value for
        // unknown.
        const double secondsLeft = timeLeftRate > 0 ? (iTotalBytes - iBytesDone) / timeLeftRate
                                                    : std::numeric_limits<double>::infinity();
        const std::uint64_t word =
            Field(iRate, kMaxRate) << 32 | Field(secondsLeft, kMaxSeconds) << 16 | 0xFFFF;
        SendWord(kMsgRateNoSize, word, sizeof word);
        return;
    }

    iBytesDone += static_cast<double>(count);
    iFileBytesDone += static_cast<double>(count);
    // The bytes are already counted, so a call held back here loses nothing; the next word sent
    // includes them.
    if (now - iLastProgress < kProgressInterval && now >= iLastProgress) return;

    // Kept between 1 and 100: 512 of 204800 bytes are 0.25 percent, which truncates to 0 and is
    // sent as 1.
    const std::uint64_t filePercent =
        std::max<std::uint64_t>(1, Field(Percent(iFileBytesDone, size), kMaxPercent));
    if (!list) {
        const double rate = PerSecondOrTenth(MovedBytes(), iStartTime, now);
        // With 3000000 of 12000000 bytes moved in 10 seconds the rate is 300000, so the other
        // 9000000 need 30 seconds; 30 << 16 | 25 gives 1966105.
        const std::uint64_t low = Field((size - iFileBytesDone) / rate, kMaxSeconds) << 16 | filePercent;
        if (Passed(now, iLastRate, kRateInterval)) {
            iRate = rate;
            SendWord(kMsgFileProgressRate, Field(rate, kMaxRate) << 32 | low, sizeof(std::uint64_t));
            iLastRate = now;
        } else {
            SendWord(kMsgFileProgress, low, sizeof(std::uint32_t));
        }
        iLastProgress = now;
    } else {
        // Overall 40 and file 25 percent pack to 40 << 8 | 25 = 10265; both stop at 100, so
        // neither spills into the other's byte. The time left is reckoned from iTimeBase, the rate
        // sent below from iStartTime.
        const std::uint64_t overall = Field(Percent(iBytesDone, iTotalBytes), kMaxPercent);
        const double timeLeftRate = PerSecondOrTenth(MovedBytes(), iTimeBase, now);
        const std::uint64_t low = Field((iTotalBytes - iBytesDone) / timeLeftRate, kMaxSeconds) << 16 |
                                  ((overall << 8 | filePercent) & 0xFFFF);
        if (Passed(now, iLastRate, kRateInterval)) {
            const double rate = PerSecondOrTenth(MovedBytes(), iStartTime, now);
            iRate = rate;
            SendWord(kMsgListProgressRate, Field(rate, kMaxRate) << 32 | low, sizeof(std::uint64_t));
            iLastRate = now;
            iLastProgress = now;
        } else if (Passed(now, iLastItemProgress, kItemInterval)) {
            SendWord(kMsgListProgress, low, sizeof(std::uint32_t));
            iLastItemProgress = now;
            iLastProgress = now;
        }
    }

    // Only calls that got past the progress interval come here, so a kept text can wait longer
    // than 0.1 seconds. It is taken out first; SendStatusText keeps it again if it is still too
    // soon.
    if (!iPendingStatus.isNull() && Passed(now, iLastStatus, kStatusInterval)) {
        const QString pending = iPendingStatus;
        iPendingStatus = QString();
        SendStatusText(kMsgStatusText, pending);
    }
}
