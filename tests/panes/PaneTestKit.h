// What the pane tests share: private settings, a window with one tab view, waiting on the event
// loop for what a pane shows, and folders made on disk.
#pragma once

#include "common/prefs/NPrefs.h"
#include "panes/NBrowserView.h"
#include "panes/NFileBrowser.h"
#include "panes/NPaneDocument.h"
#include "panes/NTypeHeadOutline.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <sys/time.h>

namespace panetest {

class PaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(iSettings.isValid());
        qputenv("XDG_CONFIG_HOME", iSettings.path().toUtf8());
        qputenv("XDG_DATA_HOME", (iSettings.path() + QStringLiteral("/data")).toUtf8());
        NPrefs::RegisterDefaults(UserDefaults::Standard());
        iPrefs = std::make_unique<NPrefs>(UserDefaults::Standard());
        ASSERT_TRUE(iFolder.isValid());
        iRoot = iFolder.path();
    }

    void TearDown() override {
        iView.reset();
        iWindow.reset();
    }

    // A window with one left tab showing the folder ("" the computer, null a remote tab).
    void OpenTab(const QString& path, bool local = true) {
        iWindow = std::make_unique<QWidget>();
        iWindow->resize(900, 600);
        iView.reset(new NBrowserView(nullptr, nullptr, 1, local, path, 1, nullptr, nullptr, iWindow.get()));
        iView->resize(900, 600);
        iWindow->show();
        iPane = iView->iFBrowser();
        iOutline = iView->Browser();
        iDocument = iView->Document();
    }

    // The names of the rows shown, from the top, children of expanded folders included.
    QStringList Shown() const {
        QStringList names;
        for (int i = 0; i < iOutline->NumberOfRows(); ++i)
            names << iOutline->ItemAtRow(i)->iName;
        return names;
    }

    QStringList SelectedNames() const {
        QStringList names;
        for (int i : iOutline->SelectedRowIndexes())
            names << iOutline->ItemAtRow(i)->iName;
        return names;
    }

    bool WaitForRows(int count, int ms = 5000) {
        return QTest::qWaitFor([&] { return iOutline->NumberOfRows() == count; }, ms);
    }

    bool WaitShown(const QString& name, bool shown = true, int ms = 5000) {
        return QTest::qWaitFor([&] { return Shown().contains(name) == shown; }, ms);
    }

    int RowNamed(const QString& name) const { return int(Shown().indexOf(name)); }

    // A file of `size` bytes modified `age` seconds ago.
    QString MakeFile(const QString& relative, qint64 size, int age = 0) {
        const QString path = iRoot + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
        file.close();
        if (age > 0) {
            struct timeval times[2];
            gettimeofday(&times[0], nullptr);
            times[0].tv_sec -= age;
            times[1] = times[0];
            utimes(QFile::encodeName(path).constData(), times);
        }
        return path;
    }

    void MakeFolder(const QString& relative) { QDir().mkpath(iRoot + QLatin1Char('/') + relative); }

    QTemporaryDir iSettings;
    QTemporaryDir iFolder;
    QString iRoot;
    std::unique_ptr<NPrefs> iPrefs;
    std::unique_ptr<QWidget> iWindow;
    std::unique_ptr<NBrowserView> iView;
    NFileBrowser* iPane = nullptr;
    NTypeHeadOutline* iOutline = nullptr;
    NPaneDocument* iDocument = nullptr;
};

} // namespace panetest

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* out) {
    *out << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}
