// Worker threads read settings through the engine's accessors while the main thread changes them.
// This program also runs under ThreadSanitizer (label "tsan"), so it keeps Qt's event machinery out
// of the worker's way: the worker calls the accessors only.
#include "common/prefs/NPrefs.h"
#include "engine/core/PrefsAccessors.h"
#include "platform/UserDefaults.h"
#include "tests/support/TestUtil.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

// The counter gives each call its own file, thread-prefs-1.plist and then 2 and 3, so settings
// stored by one test do not leak into the next.
QString DefaultsPath() {
    static int serial = 0;
    return testutil::ScratchDir() + QStringLiteral("/thread-prefs-%1.plist").arg(++serial);
}

struct Seen {
    bool resolveLinks;
    bool showHidden;
    bool linkErrors;
    uint32_t txtCre;
    std::string extensions;
};

// Makes five separate reads, not one snapshot, so the fields may come from different moments. The
// extensions are copied into a std::string because the view must not be used once the local list
// is gone.
Seen ReadAll() {
    XString list;
    return {PrefsResolveLinks(), PrefsShowHidden(), PrefsLinkErrors(), PrefsTxtCre(),
            std::string(PrefsTextExtensions(list).View())};
}

} // namespace

TEST(PrefsAccessorsThreads, AChangeOnTheMainThreadReachesAWorker) {
    UserDefaults defaults(DefaultsPath());
    NPrefs prefs(defaults);
    // The literal is split because a hex escape takes every hex digit after it: unsplit, the 1
    // would join \xbc. The expected text also differs from the input "ü1,abc" in order and
    // spacing.
    const std::string wanted = "abc, \xc3\xbc"
                               "1";

    std::atomic<bool> started{false};
    std::atomic<bool> reached{false};
    std::thread worker([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The deadline turns a change that never arrives into a failed expectation instead of a
        // hang.
        while (std::chrono::steady_clock::now() < deadline) {
            const Seen seen = ReadAll();
            // Set only after a full pass, so the main thread's changes come after the worker has
            // already read once.
            started = true;
            if (seen.resolveLinks && !seen.showHidden && seen.linkErrors && seen.txtCre == 0x52454144 &&
                seen.extensions == wanted) {
                reached = true;
                return;
            }
        }
    });
    while (!started)
        std::this_thread::yield();

    prefs.SetResolveLinks(true);
    // This value and the next go straight into the defaults, past the model, so both routes of
    // change are covered.
    defaults.SetValue(QStringLiteral("showHidden"), false);
    defaults.SetValue(QStringLiteral("linkErrors"), true);
    prefs.SetTxtCre(0x52454144);
    prefs.SetAsText(QStringLiteral("\u00fc1,abc"));
    worker.join();
    EXPECT_TRUE(reached);
}

TEST(PrefsAccessorsThreads, ManyChangesWhileWorkersReadSeeOnlyWholeValues) {
    UserDefaults defaults(DefaultsPath());
    NPrefs prefs(defaults);
    const QString lists[] = {QStringLiteral("a, b"), QStringLiteral("c, d, e")};
    // Stored before the workers start, so that no reader sees a list other than these two. A
    // mixture such as "a, d, e" would count as torn.
    prefs.SetAsText(lists[0]);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w) {
        workers.emplace_back([&] {
            while (!stop) {
                const Seen seen = ReadAll();
                if (seen.extensions != "a, b" && seen.extensions != "c, d, e") ++torn;
                (void)PrefsConnRetry();
                (void)PrefsShowAlias();
            }
        });
    }
    for (int i = 0; i < 500; ++i) {
        prefs.SetAsText(lists[i % 2]);
        prefs.SetFollowLinks(i % 2);
        defaults.SetValue(QStringLiteral("showAlias"), bool(i % 3));
    }
    stop = true;
    for (std::thread& t : workers)
        t.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(PrefsConnRetry(), 3);
}

TEST(PrefsAccessorsThreads, AWorkerOutlivingTheModelFallsBackToTheDefaults) {
    auto defaults = std::make_unique<UserDefaults>(DefaultsPath());
    auto prefs = std::make_unique<NPrefs>(*defaults);
    // True differs from the fallback expected at the end, so a leftover value would show.
    prefs->SetResolveLinks(true);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread worker([&] {
        while (!stop) {
            ReadAll();
            ++reads;
        }
    });
    while (reads < 100)
        std::this_thread::yield();
    // The model was built on the defaults, so it has to go before them.
    prefs.reset(); // the model goes while the worker reads
    defaults.reset();
    const int after = reads;
    // One pass may have straddled the teardown, but the others counted here ran wholly after it.
    while (reads < after + 100)
        std::this_thread::yield();
    stop = true;
    worker.join();
    EXPECT_FALSE(PrefsResolveLinks());
}
