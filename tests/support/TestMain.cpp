// Test main: a QCoreApplication runs on the main thread, so that channel messages are
// delivered as in the application, and every test process gets its own XDG folders.
#include "tests/support/TestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

namespace {
std::unique_ptr<QTemporaryDir> gScratch;
}

#if defined(__SANITIZE_THREAD__)
#include <cstdarg>
#include <dlfcn.h>
#include <sched.h>
// QProcess starts programs through clone(CLONE_VM | CLONE_VFORK): the child then runs on the
// parent's memory and thread state, and ThreadSanitizer's bookkeeping of the starting thread is
// damaged by what the child does before exec (its later locks go unseen, and every test that
// ran a program reports races on correctly locked data). Under ThreadSanitizer the tests start
// programs as a plain fork instead.
extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto real = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    va_list rest;
    va_start(rest, arg);
    void* parentTid = va_arg(rest, void*);
    void* tls = va_arg(rest, void*);
    void* childTid = va_arg(rest, void*);
    va_end(rest);
    if ((flags & CLONE_VFORK) != 0 && (flags & CLONE_THREAD) == 0) flags &= ~(CLONE_VM | CLONE_VFORK);
    return real(fn, stack, flags, arg, parentTid, tls, childTid);
}
#endif

namespace testutil {
QString ScratchDir() {
    return gScratch->path();
}
} // namespace testutil

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);

    gScratch = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/morlu-test-XXXXXX"));
    if (!gScratch->isValid()) return 2;
    const QString root = gScratch->path();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString dir = root + QLatin1Char('/') + QString::fromLatin1(name).toLower();
        QDir().mkpath(dir);
        setenv(name, dir.toLocal8Bit().constData(), 1);
    }

    std::unique_ptr<QCoreApplication> app = testutil::MakeApplication
                                                ? testutil::MakeApplication(argc, argv)
                                                : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setOrganizationDomain(QStringLiteral("morlu.org"));
    QCoreApplication::setApplicationName(QStringLiteral("MorluFTP"));
    const int rc = RUN_ALL_TESTS();
    gScratch.reset();
    return rc;
}
