/*
 * Remembers for each server what the user answered and which reply codes to ignore, so that a
 * question already settled can be looked up. The records share one mutex: the methods that answer
 * or change something take it once, and Find and FindOrMake rely on their caller holding it.
 * Setters create a missing record, while queries treat it as no answer. The last two functions
 * turn an overwrite question into a list of strings and back.
 */
#include "engine/records/CUserAnswers.h"

#include "engine/core/AppBridge.h"
#include "engine/text/CString.h"
#include "engine/core/EngineTypes.h"

#include <algorithm>

namespace {

using Lock = std::lock_guard<std::mutex>;

bool IsQuestionCode(int code) {
    return code >= 0 && code < CUserAnswers::kQuestionCodes;
}

int StoredReplyCode(int replyCode) {
    // A 0 in the ignored array marks a free place, so reply code 0 is kept under a substitute.
    return replyCode == 0 ? CUserAnswers::kIgnoredZeroCode : replyCode;
}

bool IsStop(int answer) {
    return answer == kAnswerStop || answer == kAnswerStopAll;
}

QString DateText(const UTCDateTime& date) {
    CString day;
    CString time;
    FormatUTCDate(date, day, nullptr, 0);
    FormatUTCTime(date, time, nullptr, 1);
    // If either half cannot be formatted, the whole date becomes a question mark.
    if (day.IsEmpty() || time.IsEmpty()) return QStringLiteral("?");
    return day.Value() + QLatin1Char(' ') + time.Value();
}

QString DirectionLetter(int direction) {
    switch (direction) {
    case 1:
        return QStringLiteral("D");
    case 2:
        return QStringLiteral("U");
    case 3:
        return QStringLiteral("L");
    case 4:
        return QStringLiteral("R");
    default:
        return QStringLiteral("A");
    }
}

} // namespace

CUserAnswers& CUserAnswers::Global() {
    // Never destroyed: a worker may still ask while the process ends.
    static auto* answers = new CUserAnswers;
    return *answers;
}

XString CUserAnswers::MakeKey(int protocol, const XString& user, const XString& host,
                              const XString& password) {
    // For these two protocols the password alone is the key, so the same user and host with
    // another password has separate answers.
    if (protocol == 12 || protocol == 13) return XString(password.CStr());
    return user.Concat(host);
}

const CUserAnswers::ServerAnswers* CUserAnswers::Find(const XString& key) const {
    for (const ServerAnswers& server : fServers)
        if (server.key == key) return &server;
    return nullptr;
}

CUserAnswers::ServerAnswers& CUserAnswers::FindOrMake(const XString& key) {
    // The cast only takes back the const that Find added; this object is not const here.
    if (const ServerAnswers* found = Find(key)) return const_cast<ServerAnswers&>(*found);
    fServers.emplace_front();
    fServers.front().key = key;
    return fServers.front();
}

void CUserAnswers::SetAnswer(int code, int answer, const XString* key) {
    // The code is checked before it serves as an index into the answers.
    if (!key || !IsQuestionCode(code)) return;
    const Lock lock(fMutex);
    ServerAnswers& server = FindOrMake(*key);
    server.answers[code] = answer;
    // A later answer that is no stop leaves the flag set; ClearApplyToAll takes it back.
    if (IsStop(answer)) server.applyToAll = true;
}

int CUserAnswers::GetAnswer(int code, const XString* key, bool* applyToAll) const {
    if (applyToAll) *applyToAll = false;
    if (!key) return 0;
    const Lock lock(fMutex);
    const ServerAnswers* server = Find(*key);
    if (!server) return 0;
    // Reported for a known server even when the code is out of range and the answer is 0.
    if (applyToAll) *applyToAll = server->applyToAll;
    return IsQuestionCode(code) ? server->answers[code] : 0;
}

void CUserAnswers::ClearApplyToAll(const XString* key) {
    if (!key) return;
    const Lock lock(fMutex);
    // The answers themselves stay, but HasAnswerForAll is false until another stop is recorded.
    FindOrMake(*key).applyToAll = false;
}

bool CUserAnswers::HasAnswerForAll(int code, const XString* key) const {
    if (!key || !IsQuestionCode(code)) return false;
    const Lock lock(fMutex);
    const ServerAnswers* server = Find(*key);
    // The flag belongs to the server and the answer to the question: a stop given for one code
    // does not answer for another.
    return server && server->applyToAll && IsStop(server->answers[code]);
}

bool CUserAnswers::HasIgnoredCode(int replyCode, const XString* key) const {
    if (!key) return false;
    const int stored = StoredReplyCode(replyCode);
    const Lock lock(fMutex);
    const ServerAnswers* server = Find(*key);
    if (!server) return false;
    for (const int32_t code : server->ignored) {
        // Places fill from the front and are never emptied singly, so the first 0 ends the used
        // part.
        if (code == 0) break;
        if (code == stored) return true;
    }
    return false;
}

void CUserAnswers::AddIgnoredCode(int replyCode, const XString* key) {
    if (!key) return;
    const Lock lock(fMutex);
    ServerAnswers& server = FindOrMake(*key);
    int32_t* end = server.ignored + kIgnoredPlaces;
    // The first free place. A code added twice takes two places, and once all are taken a further
    // code is not kept.
    int32_t* place = std::find(server.ignored, end, 0);
    if (place != end) *place = StoredReplyCode(replyCode);
}

void CUserAnswers::ClearAll() {
    const Lock lock(fMutex);
    fServers.clear();
}

QStringList MakeOverwriteQuestion(const QString& name, uint64_t firstSize, uint64_t secondSize,
                                  const UTCDateTime& firstDate, const UTCDateTime& secondDate,
                                  int direction) {
    // ParseOverwriteQuestion reads these by position, so both must keep the same order. Sizes and
    // dates come back as text, not as numbers.
    return {name,
            AppHelpConvertSizeToBytes(firstSize),
            AppHelpConvertSizeToBytes(secondSize),
            DateText(firstDate),
            DateText(secondDate),
            DirectionLetter(direction)};
}

bool ParseOverwriteQuestion(const QStringList& question, QString& name, QString& firstSize,
                            QString& secondSize, QString& firstDate, QString& secondDate, int& direction) {
    // A list that is too short leaves all the outputs as they were.
    if (question.size() < 6) return false;
    const auto text = [&](int i) { return question[i].isNull() ? QString(QLatin1String("")) : question[i]; };
    name = text(0);
    firstSize = text(1);
    secondSize = text(2);
    firstDate = text(3);
    secondDate = text(4);
    // Reverses DirectionLetter. "A" and unknown letters give 5, so a direction of 0 comes back as
    // 5.
    const QString letter = question[5];
    if (letter == QLatin1String("D"))
        direction = 1;
    else if (letter == QLatin1String("U"))
        direction = 2;
    else if (letter == QLatin1String("L"))
        direction = 3;
    else if (letter == QLatin1String("R"))
        direction = 4;
    else
        direction = 5;
    return true;
}
