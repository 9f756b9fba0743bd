/*
 * Checks the free functions through which the engine reads its settings, with and without a
 * provider behind them. Installing a provider changes what the functions answer for the whole
 * process, and installing null brings the defaults back, so each test that installs one also has
 * to take it out again. The last test holds a worker thread inside a provider while the main
 * thread removes it, to show that the object outlives the call.
 */
#include "engine/core/PrefsAccessors.h"

#include "tests/support/Gate.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

// A provider that answers the opposite of every default, and can hold a caller inside AsText.
class Opposite final : public PrefsProvider {
public:
    // The flag belongs to the test and must outlive the provider, since the destructor writes to
    // it; null means nobody is watching.
    explicit Opposite(std::atomic<bool>* destroyed = nullptr) : destroyed_(destroyed) {}
    ~Opposite() override {
        if (destroyed_) *destroyed_ = true;
    }
    bool ShowHidden() const override { return false; }
    bool ShowAlias() const override { return false; }
    bool ResolveLinks() const override { return true; }
    bool DefPerm() const override { return true; }
    bool PresDate() const override { return false; }
    bool PreCalcSize() const override { return false; }
    bool MakeDefAct() const override { return true; }
    bool ForceAscii() const override { return true; }
    int32_t ConnRetry() const override { return 7; }
    int32_t ConnRetryDelay() const override { return 9; }
    bool FollowLinks() const override { return true; }
    bool LocalLinks() const override { return false; }
    bool DSStore() const override { return false; }
    bool LinkErrors() const override { return true; }
    // Makes PrefsUnixLineEnds answer false, where the default answers true.
    int32_t LineEnd() const override { return 1; }
    std::string AsText() const override {
        // Opening the first gate tells the test that a caller is inside; waiting on the second
        // keeps it there. With both pointers null the call returns at once.
        if (entered) entered->Open();
        if (release) release->Wait();
        // The bytes above 0x7F let the tests see that such text passes through the accessor
        // unchanged.
        return "caf\xc3\xa9, \xe6\x96\x87, txt";
    }
    std::string DefActionFor() const override { return "*.zip"; }
    uint32_t TxtCre() const override { return 1; }
    uint32_t TxtTyp() const override { return 2; }
    bool OptTextFiles() const override { return true; }

    testutil::Gate* entered = nullptr;
    testutil::Gate* release = nullptr;

private:
    std::atomic<bool>* destroyed_;
};

// Removes the provider at the end of a test, on an early exit too, so that the next test starts
// from the defaults.
struct Uninstall {
    ~Uninstall() { InstallPrefsProvider(nullptr); }
};

} // namespace

TEST(PrefsAccessors, RegisteredDefaultsAnswerWithoutAModel) {
    // The provider is shared state, so this test clears it first and does not rely on what ran
    // before.
    InstallPrefsProvider(nullptr);
    EXPECT_TRUE(PrefsShowHidden());
    EXPECT_TRUE(PrefsShowHiddenForUpload());
    EXPECT_TRUE(PrefsShowAlias());
    EXPECT_FALSE(PrefsResolveLinks());
    EXPECT_FALSE(PrefsDefPerm());
    EXPECT_FALSE(PrefsKeepLinkTargetInName());
    EXPECT_TRUE(PrefsPresDate());
    EXPECT_TRUE(PrefsPreCalcSize());
    EXPECT_FALSE(PrefsMakeDefAct());
    EXPECT_FALSE(PrefsForceAscii());
    EXPECT_EQ(PrefsConnRetry(), 3);
    EXPECT_EQ(PrefsConnRetryDelay(), 20);
    EXPECT_FALSE(PrefsFollowLinks());
    EXPECT_TRUE(PrefsLocalLinks());
    EXPECT_TRUE(PrefsDSStore());
    EXPECT_FALSE(PrefsLinkErrors());
    EXPECT_TRUE(PrefsUnixLineEnds());
    EXPECT_EQ(PrefsTxtCre(), 0x74747874u);
    EXPECT_EQ(PrefsTxtTyp(), 0x54455854u);
    EXPECT_FALSE(PrefsOptTextFiles());
    XString list, patterns;
    // The accessor fills the caller's string and returns that same object, which is why addresses
    // are compared here.
    EXPECT_EQ(&PrefsTextExtensions(list), &list);
    EXPECT_EQ(std::string(list.View()).substr(0, 12), "as, asm, asp");
    EXPECT_EQ(std::string(PrefsDefActionFor(patterns).View()), "*.sit *.dmg");
    EXPECT_EQ(PrefsListingMaxEntries(), 4'000'000);
    // 512 shifted left by 20 is 536,870,912 bytes, or 512 MiB.
    EXPECT_EQ(PrefsListingMaxBytes(), int64_t(512) << 20);
}

// A provider may change only some settings; a listing limit of 0 or less means the default.
TEST(PrefsAccessors, ListingLimitsFromAProviderOfSomeSettings) {
    // Overrides the two limits and one plain setting; what it leaves alone comes from
    // PrefsDefaults.
    struct Limits final : PrefsDefaults {
        int64_t entries = 0;
        int64_t bytes = 0;
        int64_t ListingMaxEntries() const override { return entries; }
        int64_t ListingMaxBytes() const override { return bytes; }
        bool ShowHidden() const override { return false; }
    };
    Uninstall uninstall;
    struct Case {
        // The first two go into the provider, the last two are what the accessors must then
        // answer.
        int64_t entries, bytes, readEntries, readBytes;
    } cases[] = {{10, 20, 10, 20},
                 {0, -1, PrefsProvider::kListingMaxEntries, PrefsProvider::kListingMaxBytes},
                 {int64_t(1) << 40, 1, int64_t(1) << 40, 1}};
    for (const auto& c : cases) {
        auto limits = std::make_shared<Limits>();
        limits->entries = c.entries;
        limits->bytes = c.bytes;
        InstallPrefsProvider(limits);
        EXPECT_EQ(PrefsListingMaxEntries(), c.readEntries);
        EXPECT_EQ(PrefsListingMaxBytes(), c.readBytes);
        // Differs from the default, which proves that the provider was asked even where its limits
        // fall back.
        EXPECT_FALSE(PrefsShowHidden());
        EXPECT_EQ(PrefsConnRetry(), 3) << "the rest keeps its default";
    }
    // A provider that predates the limits answers the defaults for them.
    InstallPrefsProvider(std::make_shared<Opposite>());
    EXPECT_EQ(PrefsListingMaxEntries(), PrefsProvider::kListingMaxEntries);
}

TEST(PrefsAccessors, AnInstalledProviderAnswersUntilItIsRemoved) {
    Uninstall uninstall;
    InstallPrefsProvider(std::make_shared<Opposite>());
    EXPECT_FALSE(PrefsShowHidden());
    // The upload variant follows ShowHidden, as the provider has no setting of its own for it.
    EXPECT_FALSE(PrefsShowHiddenForUpload());
    EXPECT_TRUE(PrefsResolveLinks());
    EXPECT_EQ(PrefsConnRetry(), 7);
    EXPECT_FALSE(PrefsUnixLineEnds());
    EXPECT_FALSE(PrefsKeepLinkTargetInName()); // not a setting at all
    // Starts filled, so the comparison below fails if the accessor appends and does not replace.
    XString list("old contents");
    EXPECT_EQ(std::string(PrefsTextExtensions(list).View()), "caf\xc3\xa9, \xe6\x96\x87, txt");

    InstallPrefsProvider(nullptr);
    EXPECT_TRUE(PrefsShowHidden());
    EXPECT_EQ(PrefsConnRetry(), 3);
}

TEST(PrefsAccessors, AReplacedProviderLivesUntilTheCallInsideItReturns) {
    Uninstall uninstall;
    std::atomic<bool> destroyed{false};
    auto provider = std::make_shared<Opposite>(&destroyed);
    testutil::Gate entered, release;
    provider->entered = &entered;
    provider->release = &release;
    // Moving gives up the test's own reference. From here on the object is held only by the
    // installation and by a call in progress, so its destruction can be timed.
    InstallPrefsProvider(std::move(provider));

    std::string seen;
    std::thread worker([&] {
        XString list;
        seen = std::string(PrefsTextExtensions(list).View());
    });
    // Without this wait the provider could be removed before the worker reaches it, and the worker
    // would read the default list.
    entered.Wait();
    InstallPrefsProvider(nullptr); // the model goes while a worker is inside it
    // The worker still waits inside AsText, so its call has to keep the object alive.
    EXPECT_FALSE(destroyed);
    release.Open();
    // The join comes before both checks: seen is a plain string written by the worker, and the
    // last reference is gone only once its call has returned.
    worker.join();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(seen, "caf\xc3\xa9, \xe6\x96\x87, txt");
}
