// Answers to a worker's questions that hold for more than one item (skip all, overwrite all,
// stop), remembered per server so that every connection to that server, the parallel transfer
// connections included, reads the same answer; and per server the reply codes the user chose
// not to be asked about again. Any thread may call; each operation runs under the store's lock.
#pragma once

#include "engine/text/DateTime.h"
#include "engine/text/XString.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <forward_list>
#include <mutex>

class CUserAnswers {
public:
    static constexpr int kQuestionCodes = 70; // question codes 0-69
    static constexpr int kIgnoredPlaces = 150;
    static constexpr int kIgnoredZeroCode = 999; // how reply code 0 is kept

    CUserAnswers() = default;
    CUserAnswers(const CUserAnswers&) = delete;
    CUserAnswers& operator=(const CUserAnswers&) = delete;
    virtual ~CUserAnswers() = default;

    // The one store of the process, made on first use and kept to the end.
    static CUserAnswers& Global();

    // The key of the asking connection: for video and drive sites (protocols 12 and 13) the
    // connection's password text, for every other site the user followed by the host.
    static XString MakeKey(int protocol, const XString& user, const XString& host, const XString& password);

    // Each operation takes the key of the asking connection; none (null) does nothing, or
    // answers 0 or false.

    // Codes outside 0-69 are not kept. A stop (2) or stop-everything (79) answer also sets
    // apply-to-all.
    void SetAnswer(int code, int answer, const XString* key);
    // 0 when nothing is remembered; `applyToAll` (optional) gets the server's flag.
    int GetAnswer(int code, const XString* key, bool* applyToAll = nullptr) const;
    // At the start of a queued delete, a download or an upload.
    void ClearApplyToAll(const XString* key);
    // Apply-to-all is set and the answer for the code is a stop.
    bool HasAnswerForAll(int code, const XString* key) const;
    bool HasIgnoredCode(int replyCode, const XString* key) const;
    // Kept in the first free place; once all are used nothing more is kept.
    void AddIgnoredCode(int replyCode, const XString* key);
    void ClearAll();

private:
    struct ServerAnswers {
        XString key;
        int32_t answers[kQuestionCodes] = {};
        int32_t ignored[kIgnoredPlaces] = {}; // used places first; 0 ends the list
        bool applyToAll = false;
    };

    const ServerAnswers* Find(const XString& key) const;
    ServerAnswers& FindOrMake(const XString& key);

    mutable std::mutex fMutex;
    std::forward_list<ServerAnswers> fServers; // newest first
};

// The data of the item-exists question, from the worker to the question sheet: name, both sizes
// as byte-size texts, both dates as "date time" texts, and the direction letter ("D" 1, "U" 2,
// "L" 3, "R" 4, "A" anything else).
QStringList MakeOverwriteQuestion(const QString& name, uint64_t firstSize, uint64_t secondSize,
                                  const UTCDateTime& firstDate, const UTCDateTime& secondDate, int direction);
// False for fewer than six items. The direction comes back as 1-4, or 5 for any other letter.
bool ParseOverwriteQuestion(const QStringList& question, QString& name, QString& firstSize,
                            QString& secondSize, QString& firstDate, QString& secondDate, int& direction);
