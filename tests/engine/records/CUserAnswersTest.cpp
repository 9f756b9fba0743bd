/*
 * Exercises a store that remembers, per server key, the answers a user gave to numbered questions
 * and the reply codes to be ignored, and then the text list that carries an overwrite question. A
 * server key comes from MakeKey and goes by pointer into the calls that read and write the store.
 * The tests build a store of their own, except the threaded one, which uses the process-wide
 * Global store and therefore empties it before and after. The overwrite test needs no store: it
 * builds a list and parses it back.
 */
#include "engine/records/CUserAnswers.h"

#include "engine/core/AppBridge.h"
#include "engine/core/EngineTypes.h"

#include <QStringList>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Both codes lie within the remembered range 0 to 69, so a 0 read back for them means no answer is
// stored, not that the code was turned away.
constexpr int kItemExists = 38;
constexpr int kRefused = 16;

const XString kBobAtHost =
    CUserAnswers::MakeKey(1, XString("bob"), XString("ftp.example.org"), XString("pw"));

} // namespace

TEST(CUserAnswers, KeysFollowUserAndHostOrTheTokenOfDriveSites) {
    // Protocols 12 and 13 take the password as the whole key, while 11 just below them still joins
    // user and host: "bob" and "h" give "bobh". An empty user leaves the host alone.
    struct Case {
        int protocol;
        const char* user;
        const char* host;
        const char* password;
        const char* key;
    } cases[] = {
        {0, "bob", "h", "pw", "bobh"},    {1, "bob", "h", "pw", "bobh"},
        {2, "", "h", "pw", "h"},          {12, "bob", "h", "token", "token"},
        {13, "bob", "h", "tok2", "tok2"}, {11, "bob", "h", "token", "bobh"},
    };
    for (const auto& c : cases) {
        const XString key =
            CUserAnswers::MakeKey(c.protocol, XString(c.user), XString(c.host), XString(c.password));
        EXPECT_EQ(std::string(key.View()), c.key) << c.protocol;
    }
}

TEST(CUserAnswers, AnswersArePerServerAndQuestionCode) {
    CUserAnswers answers;
    // The password differs from the one in kBobAtHost, but protocol 1 leaves it out of the key, so
    // both name the same server.
    const XString sameServer =
        CUserAnswers::MakeKey(1, XString("bob"), XString("ftp.example.org"), XString("x"));
    const XString otherUser =
        CUserAnswers::MakeKey(1, XString("amy"), XString("ftp.example.org"), XString("pw"));

    // The answer is stored through one XString and read through another with equal text, so the
    // lookup must go by the key's content and not by its address.
    answers.SetAnswer(kItemExists, kAnswerYesAll, &kBobAtHost);
    EXPECT_EQ(answers.GetAnswer(kItemExists, &sameServer), kAnswerYesAll)
        << "a second connection of the same server";
    EXPECT_EQ(answers.GetAnswer(kItemExists, &otherUser), 0);
    EXPECT_EQ(answers.GetAnswer(kRefused, &kBobAtHost), 0) << "another question code";

    // Codes outside 0-69 are never remembered.
    for (const int code : {70, 99, -1}) {
        // 70 is the first code past the end and -1 lies below the start; both must be dropped on
        // writing and give 0 on reading.
        answers.SetAnswer(code, kAnswerSkipAll, &kBobAtHost);
        EXPECT_EQ(answers.GetAnswer(code, &kBobAtHost), 0) << code;
    }
    answers.SetAnswer(0, kAnswerSkip, &kBobAtHost);
    answers.SetAnswer(69, kAnswerSkip, &kBobAtHost);
    EXPECT_EQ(answers.GetAnswer(0, &kBobAtHost), kAnswerSkip);
    EXPECT_EQ(answers.GetAnswer(69, &kBobAtHost), kAnswerSkip);

    // No connection: nothing is kept and nothing found.
    answers.SetAnswer(kItemExists, kAnswerSkip, nullptr);
    // Starts as true so that the false below proves GetAnswer writes the flag even when there is
    // no connection.
    bool all = true;
    EXPECT_EQ(answers.GetAnswer(kItemExists, nullptr, &all), 0);
    EXPECT_FALSE(all);
    EXPECT_FALSE(answers.HasAnswerForAll(kItemExists, nullptr));
    answers.AddIgnoredCode(550, nullptr);
    EXPECT_FALSE(answers.HasIgnoredCode(550, nullptr));
    // There is no result to compare here; the call only has to return normally with a null key.
    answers.ClearApplyToAll(nullptr);

    // Two empty keys are one server.
    const XString empty(""), null;
    answers.SetAnswer(5, kAnswerYes, &empty);
    EXPECT_EQ(answers.GetAnswer(5, &null), kAnswerYes);

    // ClearAll has to reach the records of every server, so one code is checked under each of the
    // two keys used above.
    answers.ClearAll();
    EXPECT_EQ(answers.GetAnswer(kItemExists, &kBobAtHost), 0);
    EXPECT_EQ(answers.GetAnswer(5, &empty), 0);
}

TEST(CUserAnswers, ForAllEndsWithClearApplyToAll) {
    // Only the two stop answers count as "for all" here. kAnswerYesAll, kAnswerSkipAll and
    // kAnswerResumeAll are stored and returned, but leave the flag false.
    struct Case {
        int answer;
        bool forAll;
    } cases[] = {
        {kAnswerStop, true},     {kAnswerStopAll, true}, {kAnswerYesAll, false},
        {kAnswerSkipAll, false}, {kAnswerYes, false},    {kAnswerResumeAll, false},
    };
    for (const auto& c : cases) {
        CUserAnswers answers;
        answers.SetAnswer(kRefused, c.answer, &kBobAtHost);
        // Preset to the opposite of the expected value, so an untouched output cannot pass as a
        // correct one.
        bool all = !c.forAll;
        EXPECT_EQ(answers.GetAnswer(kRefused, &kBobAtHost, &all), c.answer);
        EXPECT_EQ(all, c.forAll) << c.answer;
        EXPECT_EQ(answers.HasAnswerForAll(kRefused, &kBobAtHost), c.forAll) << c.answer;
        EXPECT_FALSE(answers.HasAnswerForAll(kItemExists, &kBobAtHost)) << "no stop remembered for that code";

        // The start of a queued delete, a download or an upload ends it; the answer stays.
        answers.ClearApplyToAll(&kBobAtHost);
        EXPECT_FALSE(answers.HasAnswerForAll(kRefused, &kBobAtHost));
        EXPECT_EQ(answers.GetAnswer(kRefused, &kBobAtHost, &all), c.answer);
        EXPECT_FALSE(all);
    }

    // A later stop for another code sets the flag again, and then every stop answer of the server
    // applies to all.
    CUserAnswers answers;
    // The flag belongs to the server, not to a code. The stop for 16 sets it, the clear drops it,
    // and the stop for 38 sets it again, which makes the older stop for 16 apply to all once more.
    answers.SetAnswer(kRefused, kAnswerStop, &kBobAtHost);
    answers.ClearApplyToAll(&kBobAtHost);
    answers.SetAnswer(kItemExists, kAnswerStopAll, &kBobAtHost);
    EXPECT_TRUE(answers.HasAnswerForAll(kRefused, &kBobAtHost));
    EXPECT_TRUE(answers.HasAnswerForAll(kItemExists, &kBobAtHost));
    // HasAnswerForAll also looks at the answer now stored for the code, so replacing the stop with
    // a skip ends it for 38.
    answers.SetAnswer(kItemExists, kAnswerSkip, &kBobAtHost);
    EXPECT_FALSE(answers.HasAnswerForAll(kItemExists, &kBobAtHost));

    // Clearing for a server never seen makes its record, with nothing remembered.
    const XString fresh("newserver");
    answers.ClearApplyToAll(&fresh);
    bool all = true;
    EXPECT_EQ(answers.GetAnswer(kRefused, &fresh, &all), 0);
    EXPECT_FALSE(all);
}

TEST(CUserAnswers, IgnoredReplyCodes) {
    CUserAnswers answers;
    EXPECT_FALSE(answers.HasIgnoredCode(550, &kBobAtHost));
    // This entry takes one of the 150 places under the number 999, which matters for the count
    // below.
    answers.AddIgnoredCode(0, &kBobAtHost);
    EXPECT_TRUE(answers.HasIgnoredCode(0, &kBobAtHost));
    EXPECT_TRUE(answers.HasIgnoredCode(999, &kBobAtHost)) << "code 0 is kept as 999";

    // With 999 in the first place, codes 1 to 149 fill the other 149, and 150 finds no room.
    for (int code = 1; code <= 150; ++code)
        answers.AddIgnoredCode(code, &kBobAtHost);
    EXPECT_TRUE(answers.HasIgnoredCode(149, &kBobAtHost));
    EXPECT_FALSE(answers.HasIgnoredCode(150, &kBobAtHost)) << "all 150 places were used by then";

    // Without the 999 entry, codes 1 to 150 all fit. Code 151 is dropped and the earliest entry
    // stays, so a full list refuses new codes instead of pushing out old ones.
    CUserAnswers fresh;
    for (int code = 1; code <= 151; ++code)
        fresh.AddIgnoredCode(code, &kBobAtHost);
    EXPECT_TRUE(fresh.HasIgnoredCode(1, &kBobAtHost));
    EXPECT_TRUE(fresh.HasIgnoredCode(150, &kBobAtHost));
    EXPECT_FALSE(fresh.HasIgnoredCode(151, &kBobAtHost));
    const XString other("other");
    EXPECT_FALSE(fresh.HasIgnoredCode(1, &other));
    EXPECT_FALSE(fresh.HasIgnoredCode(0, &kBobAtHost));
}

TEST(CUserAnswers, WorkersOfOneServerShareTheStore) {
    CUserAnswers& answers = CUserAnswers::Global();
    EXPECT_EQ(&answers, &CUserAnswers::Global());
    answers.ClearAll();
    std::vector<std::thread> workers;
    std::atomic<int> seen{0};
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run. The store and
        // the counter are captured by reference and stay valid because all threads are joined
        // before the test ends.
        workers.emplace_back([&answers, &seen, t] {
            // Even threads share "user0host" and odd ones "user1host", so four threads work on
            // each record at the same time.
            const XString key(("user" + std::to_string(t % 2) + "host").c_str());
            for (int i = 0; i < 500; ++i) {
                // Every thread writes the same answer, so the value read back does not depend on
                // which thread wrote last. ClearApplyToAll must leave answers in place, or the
                // total of 4000 would fall short.
                answers.SetAnswer(i % 70, kAnswerSkipAll, &key);
                if (i == 0) answers.AddIgnoredCode(500 + t, &key);
                if (answers.GetAnswer(i % 70, &key) == kAnswerSkipAll) ++seen;
                answers.ClearApplyToAll(&key);
            }
        });
    }
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(seen.load(), 8 * 500);
    // Threads 0, 2, 4 and 6 added 500, 502, 504 and 506 under this key; 501 came from thread 1 and
    // belongs to the other server.
    const XString key0("user0host");
    for (int t = 0; t < 8; t += 2)
        EXPECT_TRUE(answers.HasIgnoredCode(500 + t, &key0));
    EXPECT_FALSE(answers.HasIgnoredCode(501, &key0));
    answers.ClearAll();
}

TEST(OverwriteQuestion, MakeAndParse) {
    const UTCDateTime first = UTCDateTime::FromUnix(1'600'000'000);
    const UTCDateTime second = UTCDateTime::FromUnix(1'700'000'000);
    // Directions 1 to 4 survive the round trip through their letter. The others tried, 7, 0 and
    // -1, become "A" and come back as 5, so the original number is lost.
    struct Case {
        int direction;
        const char* letter;
        int parsed;
    } cases[] = {{1, "D", 1}, {2, "U", 2}, {3, "L", 3}, {4, "R", 4}, {7, "A", 5}, {0, "A", 5}, {-1, "A", 5}};
    for (const auto& c : cases) {
        const QStringList q =
            MakeOverwriteQuestion(QStringLiteral("file.txt"), 1234567, 1, first, second, c.direction);
        // An ASSERT, because the indexing below needs all six items to be there.
        ASSERT_EQ(q.size(), 6);
        EXPECT_EQ(q[0], QStringLiteral("file.txt"));
        EXPECT_EQ(q[1], AppHelpConvertSizeToBytes(1234567));
        EXPECT_EQ(q[2], AppHelpConvertSizeToBytes(1));
        EXPECT_FALSE(q[3].isEmpty());
        // The two times lie 100,000,000 seconds apart, more than three years, so their texts must
        // differ.
        EXPECT_NE(q[3], q[4]);
        EXPECT_TRUE(q[3].contains(QLatin1Char(' '))) << "date and time";
        EXPECT_EQ(q[5], QString::fromLatin1(c.letter));

        QString name, size1, size2, date1, date2;
        int direction = 0;
        ASSERT_TRUE(ParseOverwriteQuestion(q, name, size1, size2, date1, date2, direction));
        EXPECT_EQ(name, q[0]);
        EXPECT_EQ(size1, q[1]);
        EXPECT_EQ(size2, q[2]);
        EXPECT_EQ(date1, q[3]);
        EXPECT_EQ(date2, q[4]);
        EXPECT_EQ(direction, c.parsed) << c.direction;
    }

    // The preset name shows that a failed parse leaves it untouched; five items are one too few.
    QString name(QStringLiteral("kept")), s1, s2, d1, d2;
    int direction = 0;
    EXPECT_FALSE(ParseOverwriteQuestion({"a", "b", "c", "d", "e"}, name, s1, s2, d1, d2, direction));
    EXPECT_FALSE(ParseOverwriteQuestion({}, name, s1, s2, d1, d2, direction));
    EXPECT_EQ(name, QStringLiteral("kept"));

    // Items past the sixth are ignored, and a null direction text parses as 5, just as "A" does.
    ASSERT_TRUE(ParseOverwriteQuestion({QString(), "b", "c", "d", "e", QString(), "extra"}, name, s1, s2, d1,
                                       d2, direction));
    EXPECT_FALSE(name.isNull()) << "a missing item gives an empty text";
    EXPECT_TRUE(name.isEmpty());
    EXPECT_EQ(direction, 5);
}
