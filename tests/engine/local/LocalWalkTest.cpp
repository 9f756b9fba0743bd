/*
 * Runs the recursive folder operations (counting, sizing, changing permissions, searching by name)
 * over a small tree with hidden items, links that loop back and links that lead out. The walks
 * report through plain callbacks with a data pointer, so the tests stop a walk at a chosen poll,
 * or rename folders under it, from inside the callback. What lies outside the tree is large or has
 * a known mode, so a walk that strayed there would show in the sums or modes. Name matching and
 * the argument list are tested at the end without any files.
 */
#include "engine/core/ArgList.h"
#include "engine/local/LocalSearch.h"
#include "engine/local/LocalWalkInfo.h"
#include "tests/support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// Makes a folder unreadable for this thread: mode 000, and where the thread runs as root, the
// two capabilities that let root read it anyway are dropped from its effective set until the
// guard ends. Readable() tells whether that worked.
class UnreadableFolder {
public:
    explicit UnreadableFolder(std::string path) : fPath(std::move(path)) {
        ::chmod(fPath.c_str(), 0);
        // For other users the mode alone is enough. Root passes mode checks by capability, so
        // those have to go as well.
        if (::geteuid() == 0) {
            // Version 3 describes the capabilities in two 32-bit halves, hence the arrays of two.
            // A pid of 0 means the calling thread.
            fHeader.version = _LINUX_CAPABILITY_VERSION_3;
            fHeader.pid = 0;
            if (::syscall(SYS_capget, &fHeader, fSaved) == 0) {
                __user_cap_data_struct lowered[2] = {fSaved[0], fSaved[1]};
                // Both capability numbers are below 32, so they sit in the first half. Only the
                // effective set is lowered; the permitted set stays, and that is what allows the
                // destructor to raise them again.
                lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
                fLowered = ::syscall(SYS_capset, &fHeader, lowered) == 0;
            }
        }
    }
    // The folder becomes readable again before the fixture deletes its temporary folder, because a
    // guard local to a test ends before the fixture does. The mode is set to 0755 whatever it was
    // before.
    ~UnreadableFolder() {
        if (fLowered) ::syscall(SYS_capset, &fHeader, fSaved);
        ::chmod(fPath.c_str(), 0755);
    }
    // Tries to open the folder instead of reasoning from the mode, so it also notices when the
    // capabilities could not be dropped.
    bool Readable() const {
        DIR* dir = ::opendir(fPath.c_str());
        if (dir) ::closedir(dir);
        return dir != nullptr;
    }

private:
    std::string fPath;
    __user_cap_header_struct fHeader{};
    __user_cap_data_struct fSaved[2]{};
    bool fLowered = false;
};

// The tree every walk below goes over:
//   a.txt 10, b.dat 20, .hidden 5, empty/, sub/c.txt 7, sub/.hiddendir/d.txt 3, sub/deep/e.TXT 11,
//   biglink -> ../outside/large (100000), loop -> ., sub/up -> .., outlink -> ../outside
class LocalWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        fDir = std::make_unique<QTemporaryDir>(testutil::ScratchDir() + QStringLiteral("/walk-XXXXXX"));
        ASSERT_TRUE(fDir->isValid());
        for (const char* folder :
             {"tree", "tree/empty", "tree/sub", "tree/sub/.hiddendir", "tree/sub/deep", "outside"})
            ASSERT_TRUE(QDir(fDir->path()).mkpath(QString::fromUtf8(folder)));
        // The six sizes in the tree add up to 56. The file outside has 100000 bytes, so following
        // a link to it could not go unnoticed in a sum.
        Write("tree/a.txt", 10);
        Write("tree/b.dat", 20);
        Write("tree/.hidden", 5);
        Write("tree/sub/c.txt", 7);
        Write("tree/sub/.hiddendir/d.txt", 3);
        Write("tree/sub/deep/e.TXT", 11);
        Write("outside/large", 100000);
        Link("../outside/large", "tree/biglink");
        // This link and sub/up lead back to the tree and would take a walk that followed them
        // round again.
        Link(".", "tree/loop");
        Link("..", "tree/sub/up");
        Link("../outside", "tree/outlink");
        fTree = Path("tree");
    }

    std::string Path(const char* relative) const {
        return QFile::encodeName(fDir->filePath(QString::fromUtf8(relative))).toStdString();
    }
    void Write(const char* relative, int size) const {
        QFile f(QString::fromStdString(Path(relative)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(QByteArray(size, 'x')), size);
    }
    void Link(const char* target, const char* relative) const {
        ASSERT_EQ(::symlink(target, Path(relative).c_str()), 0);
    }
    // Uses lstat, so a link is not followed. A missing item gives 0, the same as an item of mode
    // 000.
    mode_t Mode(const char* relative) const {
        struct stat st {};
        return ::lstat(Path(relative).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    std::unique_ptr<QTemporaryDir> fDir;
    std::string fTree;
};

// 56 bytes: the regular files only, with neither the links' own sizes nor anything outside.
constexpr int64_t kTreeBytes = 10 + 20 + 5 + 7 + 3 + 11;

bool NeverStop(void*) {
    return false;
}

// Stops at the poll whose number the data holds (counting down).
bool StopAfter(void* data) {
    // Starting from 0, the first poll already stops. Starting from 5, five polls pass and the
    // sixth stops. The caller's number is used up on the way.
    return --*static_cast<int*>(data) < 0;
}

} // namespace

TEST_F(LocalWalkTest, CountLocalTreeCountsWithoutFollowingLinks) {
    LocalWalkInfo info;
    // The total is set anew by each walk, so this 999 must vanish, while the folder and file
    // counts go on from where they were.
    info.iTotal = 999;
    EXPECT_EQ(CountLocalTree(info, fTree.c_str(), NeverStop, nullptr), kTreeBytes);
    EXPECT_EQ(info.iFolderCount, 4) << "empty, sub, .hiddendir, deep";
    EXPECT_EQ(info.iFileCount, 10) << "six files and four links";
    EXPECT_EQ(info.iTotal, uint64_t(kTreeBytes));

    // Counts add up over walks until the owner resets them.
    EXPECT_EQ(CountLocalTree(info, (fTree + "/").c_str(), nullptr, nullptr), kTreeBytes);
    // Twice the 4 folders. The slash at the end of the path and the null callback make no
    // difference.
    EXPECT_EQ(info.iFolderCount, 8);
    info.Reset(0, 0);
    EXPECT_EQ(info.iFileCount, 0);
    EXPECT_EQ(info.iTotal, 0u);

    // The documented small case: two files and an empty folder.
    LocalWalkInfo small;
    const std::string sub = Path("tree/sub/deep");
    Write("tree/sub/deep/twenty", 20);
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(sub + "/nothing")));
    // e.TXT with 11 bytes and the new file with 20. The folder the walk starts from is not in the
    // count, so only "nothing" is.
    EXPECT_EQ(CountLocalTree(small, sub.c_str(), NeverStop, nullptr), 31);
    EXPECT_EQ(small.iFolderCount, 1);
    EXPECT_EQ(small.iFileCount, 2);
    EXPECT_EQ(small.iTotal, 31u);
}

TEST_F(LocalWalkTest, CountLocalTreeStopsAndRefusesBadPaths) {
    LocalWalkInfo info;
    int polls = 0;
    EXPECT_EQ(CountLocalTree(info, fTree.c_str(), StopAfter, &polls), -1);
    EXPECT_EQ(info.iFolderCount + info.iFileCount, 0) << "stopped before the first entry";

    // Five polls pass before the stop, and each lets at most one entry through, hence the limit of
    // 5 below.
    polls = 5;
    EXPECT_EQ(CountLocalTree(info, fTree.c_str(), StopAfter, &polls), -1);
    EXPECT_LE(info.iFolderCount + info.iFileCount, 5);

    LocalWalkInfo other;
    // A stopped walk gives -1, but a path that is null, empty, missing or not a folder gives 0, as
    // an empty folder would.
    EXPECT_EQ(CountLocalTree(other, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(CountLocalTree(other, "", nullptr, nullptr), 0);
    EXPECT_EQ(CountLocalTree(other, Path("nope").c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(CountLocalTree(other, Path("tree/a.txt").c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(other.iFolderCount + other.iFileCount, 0);
}

TEST_F(LocalWalkTest, LocalTreeSizeAddsRegularFilesOnly) {
    // The flag concerns only the path handed in. Tree gives the same 56 bytes either way, although
    // links inside it lead to 100000 more, while outlink and biglink count their target only when
    // followed.
    struct Case {
        const char* path;
        bool follow;
        uint64_t bytes;
    } cases[] = {
        {"tree", false, kTreeBytes},    {"tree", true, kTreeBytes}, {"tree/a.txt", false, 10},
        {"tree/biglink", true, 100000}, {"tree/biglink", false, 0}, {"tree/outlink", false, 0},
        {"tree/outlink", true, 100000}, {"tree/empty", false, 0},   {"nope", true, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocalTreeSize(Path(c.path).c_str(), c.follow), c.bytes) << c.path;
    EXPECT_EQ(LocalTreeSize(nullptr, true), 0u);
}

TEST_F(LocalWalkTest, SetLocalTreePermissionsByScope) {
    LocalWalkInfo info;
    const mode_t outsideBefore = Mode("outside/large");

    info.SetMode(0604);
    EXPECT_TRUE(
        SetLocalTreePermissions(info, fTree.c_str(), NeverStop, nullptr, kPermissionsFilesOnly, nullptr));
    for (const char* file :
         {"tree/a.txt", "tree/.hidden", "tree/sub/c.txt", "tree/sub/.hiddendir/d.txt", "tree/sub/deep/e.TXT"})
        EXPECT_EQ(Mode(file), 0604u) << file;
    // These folders had 0755 from mkpath under the usual umask of 022, and a pass over files must
    // leave them so.
    for (const char* folder : {"tree/empty", "tree/sub", "tree/sub/deep"})
        EXPECT_EQ(Mode(folder), 0755u) << folder;
    EXPECT_EQ(Mode("outside/large"), outsideBefore) << "a link's target is never changed";
    EXPECT_EQ(Mode("outside"), 0755u);

    info.SetMode(0711);
    EXPECT_TRUE(
        SetLocalTreePermissions(info, fTree.c_str(), NeverStop, nullptr, kPermissionsFoldersOnly, nullptr));
    for (const char* folder : {"tree/empty", "tree/sub", "tree/sub/.hiddendir", "tree/sub/deep"})
        EXPECT_EQ(Mode(folder), 0711u) << folder;
    EXPECT_EQ(Mode("tree/a.txt"), 0604u);
    EXPECT_EQ(Mode("tree"), 0755u) << "the folder itself is not changed";

    info.SetMode(0750);
    EXPECT_TRUE(SetLocalTreePermissions(info, fTree.c_str(), nullptr, nullptr, kPermissionsAll, nullptr));
    for (const char* item : {"tree/a.txt", "tree/sub", "tree/sub/deep/e.TXT", "tree/empty"})
        EXPECT_EQ(Mode(item), 0750u) << item;
    EXPECT_EQ(Mode("outside/large"), outsideBefore);

    // Folders are done after their contents, so a mode without search rights still reaches
    // everything below.
    info.SetMode(0600);
    EXPECT_TRUE(SetLocalTreePermissions(info, fTree.c_str(), nullptr, nullptr, kPermissionsAll, nullptr));
    // Gives the folders their search right back, since Mode has to pass through sub and deep to
    // look at e.TXT. The file keeps the 0600 of the pass before.
    info.SetMode(0755);
    EXPECT_TRUE(
        SetLocalTreePermissions(info, fTree.c_str(), nullptr, nullptr, kPermissionsFoldersOnly, nullptr));
    EXPECT_EQ(Mode("tree/sub/deep/e.TXT"), 0600u);

    // Two polls pass and the third stops the walk, which then reports false just as it does for a
    // missing folder.
    int polls = 2;
    EXPECT_FALSE(SetLocalTreePermissions(info, fTree.c_str(), StopAfter, &polls, kPermissionsAll, nullptr));
    EXPECT_FALSE(
        SetLocalTreePermissions(info, Path("nope").c_str(), nullptr, nullptr, kPermissionsAll, nullptr));
}

// A folder swapped for a link while the walk is inside it (between the look at the folder and
// the change of its mode) must not lead the change out of the tree.
TEST_F(LocalWalkTest, SetLocalTreePermissionsNeverFollowsALinkSwappedIn) {
    // The link leads once to a file and once to a folder, since a change of mode could get through
    // to either.
    struct Case {
        const char* target; // what the link swapped in points to
        const char* outside;
    } cases[] = {{"../outside/large", "outside/large"}, {"../outside", "outside"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        ASSERT_TRUE(QDir(fDir->path()).mkpath(QStringLiteral("swap/sub")));
        Write("swap/sub/inner.txt", 3);
        // A known starting mode that differs from the 0700 the walk sets, so a change that came
        // through the link shows.
        ASSERT_EQ(::chmod(Path(c.outside).c_str(), 0755), 0);
        struct Swap {
            std::string folder, moved, target;
            int polls = 0;
        } swap{Path("swap/sub"), Path("swap/sub.moved"), c.target};
        // The second poll comes inside sub, before inner.txt.
        const LocalWalkCancel swapInside = [](void* data) {
            auto* s = static_cast<Swap*>(data);
            if (++s->polls == 2) {
                // The real folder moves aside and a link takes over its name. The walk still has
                // to set the mode of sub after its contents, and by name it would now reach the
                // link's target.
                EXPECT_EQ(::rename(s->folder.c_str(), s->moved.c_str()), 0);
                EXPECT_EQ(::symlink(s->target.c_str(), s->folder.c_str()), 0);
            }
            return false;
        };
        LocalWalkInfo info;
        info.SetMode(0700);
        SetLocalTreePermissions(info, Path("swap").c_str(), swapInside, &swap, kPermissionsAll, nullptr);
        // Makes sure the swap took place. With fewer polls the folder would never have been
        // replaced, and the mode check would prove nothing.
        EXPECT_EQ(swap.polls, 2);
        EXPECT_EQ(Mode(c.outside), 0755u) << "changed through the link";
        // Frees the names for the next round. A link is removed as a link, so the folder outside
        // stays.
        QDir(QString::fromStdString(Path("swap"))).removeRecursively();
    }
}

// A folder moved out of the tree while the walk is inside it: the walk cannot find its way
// back by name and stops rather than go on somewhere else.
TEST_F(LocalWalkTest, SetLocalTreePermissionsStopsWhenTheTreeMovesAway) {
    ASSERT_TRUE(QDir(fDir->path()).mkpath(QStringLiteral("moving/sub")));
    Write("moving/sub/inner.txt", 3);
    // One object serves both callbacks through the same data pointer: the poll counts and moves
    // the folder, the error callback collects what failed.
    struct Move {
        std::string from, to;
        int polls = 0;
        std::vector<std::pair<std::string, int>> failures;
    } move{Path("moving/sub"), Path("outside/sub"), 0, {}};
    const LocalWalkCancel moveInside = [](void* data) {
        auto* m = static_cast<Move*>(data);
        // The first poll is for sub and the second for inner.txt, so the folder leaves while the
        // walk is inside it.
        if (++m->polls == 2) {
            EXPECT_EQ(::rename(m->from.c_str(), m->to.c_str()), 0);
        }
        return false;
    };
    LocalWalkInfo info;
    info.SetMode(0700);
    EXPECT_FALSE(SetLocalTreePermissions(info, Path("moving").c_str(), moveInside, &move, kPermissionsAll,
                                         [](void* data, const char* item, int error) {
                                             static_cast<Move*>(data)->failures.emplace_back(item, error);
                                         }));
    ASSERT_EQ(move.failures.size(), 1u);
    // The failure is reported once, for the folder the walk could not get back to, not for the one
    // that was moved.
    EXPECT_EQ(move.failures[0], std::make_pair(Path("moving"), ENOENT));
    EXPECT_EQ(Mode("outside/sub"), 0755u) << "the folder is no longer the walk's to change";
}

TEST_F(LocalWalkTest, UnreadableFolderCountsButAddsNothing) {
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(Path("tree/locked"))));
    Write("tree/locked/f.txt", 13);
    Write("tree/locked/g.txt", 1);
    // Must come after the two writes, which need access to the folder. It lasts to the end of the
    // test, so all the calls below meet the locked folder.
    const UnreadableFolder locked(Path("tree/locked"));
    if (locked.Readable())
        GTEST_SKIP() << "this process can read a folder of mode 000 (root without a way to drop that right)";

    LocalWalkInfo info;
    // The 14 bytes in the locked folder are missing from the sum, and the walk does not count this
    // as a failure.
    EXPECT_EQ(CountLocalTree(info, fTree.c_str(), NeverStop, nullptr), kTreeBytes);
    EXPECT_EQ(info.iFolderCount, 5) << "the locked folder counts as a folder";
    EXPECT_EQ(info.iFileCount, 10) << "its contents are not seen";
    EXPECT_EQ(CountLocalTree(info, Path("tree/locked").c_str(), NeverStop, nullptr), 0);
    EXPECT_EQ(LocalTreeSize(fTree.c_str(), false), uint64_t(kTreeBytes));

    LocalSearchSpec search;
    std::vector<std::string> found;
    search.Init(
        QStringLiteral("*.txt"),
        [](void* owner, const QUrl* item, bool) {
            // A null item is only a poll and carries no match.
            if (item)
                static_cast<std::vector<std::string>*>(owner)->push_back(item->fileName().toStdString());
            return false;
        },
        &found, true, true, false);
    EXPECT_TRUE(search.SearchFolder(QString::fromStdString(fTree)))
        << "a folder below that cannot be read is left out";
    // a.txt, c.txt, d.txt and e.TXT, as case does not matter. The two files in the locked folder
    // stay unseen.
    EXPECT_EQ(search.iFileMatches, 4);
    EXPECT_EQ(found.size(), 4u);
    // As the starting point, an unreadable folder is a failure, unlike one met further down.
    EXPECT_FALSE(search.SearchFolder(QString::fromStdString(Path("tree/locked"))));

    LocalWalkInfo perms;
    perms.SetMode(0644);
    // Counting and searching pass over the locked folder, but here the result is false, since its
    // files could not be changed.
    EXPECT_FALSE(
        SetLocalTreePermissions(perms, fTree.c_str(), nullptr, nullptr, kPermissionsFilesOnly, nullptr));
    EXPECT_EQ(Mode("tree/a.txt"), 0644u) << "the rest of the tree is still done";
}

namespace {

struct Collected {
    std::set<std::string> files;
    std::set<std::string> folders;
    int polls = 0;
    // Polls are numbered from 1, so -1 matches none of them and the search runs to its end.
    int stopAtPoll = -1;
};

bool Collect(void* owner, const QUrl* item, bool isFolder) {
    auto* c = static_cast<Collected*>(owner);
    // The callback has two uses: without an item it is asked whether to stop, with one it is told
    // of a match. Returning true ends the search in both cases.
    if (!item) return ++c->polls == c->stopAtPoll;
    (isFolder ? c->folders : c->files).insert(QFile::encodeName(item->toLocalFile()).toStdString());
    return false;
}

} // namespace

TEST_F(LocalWalkTest, SearchFolderOptions) {
    // Names are relative to the tree. Links appear among the files even when they point to
    // folders, and nothing behind them is listed. The fourth value lets in hidden items and what
    // lies in hidden folders.
    struct Case {
        const char* pattern;
        bool subfolders;
        bool invisible;
        std::set<std::string> files;
        std::set<std::string> folders;
    } cases[] = {
        {"*.txt", true, false, {"a.txt", "sub/c.txt", "sub/deep/e.TXT"}, {}},
        {"*.txt", true, true, {"a.txt", "sub/c.txt", "sub/deep/e.TXT", "sub/.hiddendir/d.txt"}, {}},
        {"*.txt", false, true, {"a.txt"}, {}},
        {"*",
         true,
         false,
         {"a.txt", "b.dat", "biglink", "loop", "outlink", "sub/c.txt", "sub/up", "sub/deep/e.TXT"},
         {"empty", "sub", "sub/deep"}},
        {"*hid*", true, true, {".hidden"}, {"sub/.hiddendir"}},
        {"up", true, false, {"sub/up"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        Collected got;
        LocalSearchSpec search;
        search.Init(QString::fromUtf8(c.pattern), Collect, &got, c.subfolders, c.invisible, false);
        ASSERT_TRUE(search.SearchFolder(QString::fromStdString(fTree)));
        std::set<std::string> files, folders;
        // Cuts off the tree's path and the slash after it, so that only the relative name is
        // compared.
        for (const auto& f : got.files)
            files.insert(f.substr(fTree.size() + 1));
        for (const auto& f : got.folders)
            folders.insert(f.substr(fTree.size() + 1));
        EXPECT_EQ(files, c.files);
        EXPECT_EQ(folders, c.folders);
        EXPECT_EQ(search.iFileMatches, int(c.files.size()));
        EXPECT_EQ(search.iFolderMatches, int(c.folders.size()));
    }

    // Packages do not exist here: that option alone looks into no folder.
    Collected got;
    LocalSearchSpec search;
    search.Init(QStringLiteral("*.txt"), Collect, &got, false, false, true);
    EXPECT_TRUE(search.SearchFolder(QString::fromStdString(fTree)));
    // Only a.txt at the top. The files in subfolders would appear if the package option opened
    // them.
    EXPECT_EQ(got.files.size(), 1u);
}

TEST_F(LocalWalkTest, SearchFolderStopsAndRefuses) {
    Collected got;
    got.stopAtPoll = 3;
    LocalSearchSpec search;
    search.Init(QStringLiteral("*"), Collect, &got, true, true, false);
    EXPECT_FALSE(search.SearchFolder(QString::fromStdString(fTree)));
    EXPECT_EQ(got.polls, 3);
    // The third poll stops the search, so at most the entries of the first two can have been
    // reported.
    EXPECT_LE(got.files.size() + got.folders.size(), 2u);

    LocalSearchSpec noCallback;
    noCallback.Init(QStringLiteral("*"), nullptr, nullptr, true, true, false);
    EXPECT_FALSE(noCallback.SearchFolder(QString::fromStdString(fTree)));

    Collected none;
    // The same object is set up again with a new owner, since the first one would still hold its
    // poll count.
    search.Init(QStringLiteral("*"), Collect, &none, true, true, false);
    EXPECT_FALSE(search.SearchFolder(QString::fromStdString(Path("nope"))));
    EXPECT_FALSE(search.SearchFolder(QString()));
    EXPECT_FALSE(search.SearchFolder(QString::fromStdString(Path("tree/a.txt"))));

    // A match the callback stops at is not counted.
    struct StopFirst {
        static bool At(void* owner, const QUrl* item, bool) {
            // Polls fall out at the null test without being counted. The first real match raises
            // the counter to 1 and stops the search.
            return item && ++*static_cast<int*>(owner) == 1;
        }
    };
    int seen = 0;
    search.Init(QStringLiteral("a.txt"), StopFirst::At, &seen, true, true, false);
    EXPECT_FALSE(search.SearchFolder(QString::fromStdString(fTree)));
    EXPECT_EQ(search.iFileMatches, 0);
}

TEST(LocalSearchSpec, MatchesName) {
    // The pieces between stars must occur in order and may not share letters: "ab*b" needs three
    // characters, so "ab" fails and "abb" passes. Without a star at an end, the name has to begin
    // or end with that piece. An empty pattern lets every name through, and the last row shows
    // that case is ignored beyond ASCII too.
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"*.txt", "Notes.TXT", true},
        {"*.txt", "notes.txt.bak", false},
        {"*.txt", "a.txt.txt", true},
        {"*.txt", ".txt", true},
        {"*.txt", "txt", false},
        {"rep*", "Report 1", true},
        {"rep*", "my report", false},
        {"rep*", "rep", true},
        {"a*b*c", "axbyc", true},
        {"a*b*c", "abc", true},
        {"a*b*c", "acb", false},
        {"a*b*c", "abcx", false},
        {"*", "anything", true},
        {"*", "", true},
        {"", "x", true},
        {"ab*b", "ab", false},
        {"ab*b", "abb", true},
        {"abc", "ABC", true},
        {"abc", "abcabc", false},
        {"abc", "xabc", false},
        {"*mid*", "amidb", true},
        {"*mid*", "mid", true},
        {"*mid*", "mi", false},
        {"a**b", "ab", true},
        {"*a*a*", "a", false},
        {"*a*a*", "aa", true},
        {"\xc3\xa9t\xc3\xa9*", "\xc3\x89T\xc3\x89 1", true},
    };
    LocalSearchSpec search;
    for (const auto& c : cases) {
        search.SetPattern(QString::fromUtf8(c.pattern));
        EXPECT_EQ(search.MatchesName(QString::fromUtf8(c.name)), c.matches) << c.pattern << " / " << c.name;
    }
    search.SetPattern(QStringLiteral("a*b*"));
    EXPECT_TRUE(search.iLeadingStar == false && search.iTrailingStar);
    // The pattern is split at its stars, so the one at the end leaves an empty last piece, which
    // counts among the three.
    EXPECT_EQ(search.iPieces, (QStringList{"a", "b", ""}));
    EXPECT_EQ(search.iPieceCount, 3);
    // A null name has no "a" to begin with, so it fails like an ordinary empty one would.
    EXPECT_FALSE(search.MatchesName(QString()));

    const LocalSearchSpec unset;
    EXPECT_TRUE(unset.MatchesName(QStringLiteral("x"))) << "no pattern: every name";
}

TEST(ArgList, FormattedArgumentsEndWithANullEntry) {
    ArgList args;
    EXPECT_EQ(args.Count(), 0);
    // Even an empty list has its closing null, so it can be handed to exec-style calls that read
    // up to it.
    EXPECT_EQ(args.Argv()[0], nullptr);
    // Forty entries make the list grow several times. For i = 39 the letter is 'a' + 13, which
    // gives "-n39".
    for (int i = 0; i < 40; ++i)
        ArgListAddFormat(args, "-%c%d", 'a' + i % 26, i);
    ASSERT_EQ(args.Count(), 40);
    // Compares each pointer with the stored string, so a pointer left over from before the list
    // grew would be found.
    for (int i = 0; i < 40; ++i)
        EXPECT_STREQ(args.Argv()[i], args.At(i).c_str());
    EXPECT_STREQ(args.Argv()[0], "-a0");
    EXPECT_STREQ(args.Argv()[39], "-n39");
    EXPECT_EQ(args.Argv()[40], nullptr);

    const std::string longText(5000, 'y');
    // The text comes to 5001 characters and is cut at the end to kMaxArgument. The "x" in front
    // shows that the beginning is what stays.
    ArgListAddFormat(args, "%s%s", "x", longText.c_str());
    EXPECT_EQ(args.At(40).size(), ArgList::kMaxArgument);
    EXPECT_EQ(args.At(40)[0], 'x');
    // An empty argument is still an entry of its own: it takes place 41, and the closing null
    // moves on to 42.
    ArgListAddFormat(args, "%s", "");
    EXPECT_STREQ(args.Argv()[41], "");
    EXPECT_EQ(args.Argv()[42], nullptr);
}
