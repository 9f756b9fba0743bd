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
