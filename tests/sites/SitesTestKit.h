// What the site-manager tests share: a secret vault played by the test, the site manager on the
// test's own data folder, and reading the store files as bytes.
#pragma once

#include "clients/sftp/NSshKeys.h"
#include "common/widgets/NMenuButton.h"
#include "common/util/NSecretVault.h"
#include "panes/NBrowserView.h"
#include "panes/NFileBrowser.h"
#include "platform/ObjectStore.h"
#include "sites/NNewAddrBook.h"
#include "tests/support/SshdServer.h"
#include "tests/interface/UiTestKit.h"
#include "tests/support/TestUtil.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QStandardPaths>
#include <QTimer>
#include <gtest/gtest.h>

namespace sitestest {

// Answers on the next turn of the event loop, as the real one does; refuses writes while `fail`.
class FakeVault : public NSecretVault {
public:
    FakeVault() { NSecretVault::SetShared(this); }
    ~FakeVault() override { NSecretVault::SetShared(nullptr); }

    void Read(const QString& account, Callback done) override {
        Result result{Status::NotFound, {}, QStringLiteral("nothing stored")};
        if (iSecrets.contains(account)) result = {Status::Ok, iSecrets.value(account), {}};
        Later(done, result);
    }
    void Write(const QString& account, const QByteArray& secret, Callback done) override {
        Result result{Status::Ok, {}, {}};
        if (fail)
            result = {Status::Unavailable, {}, QStringLiteral("no secret service")};
        else
            iSecrets.insert(account, secret);
        Later(done, result);
    }
    void Remove(const QString& account, Callback done) override {
        iSecrets.remove(account);
        Later(done, {Status::Ok, {}, {}});
    }

    QHash<QString, QByteArray> iSecrets;
    bool fail = false;

private:
    static void Later(const Callback& done, const Result& result) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [done, result] {
                if (done) done(result);
            },
            Qt::QueuedConnection);
    }
};

// The bytes of a store and of every companion file it has.
inline QByteArray StoreBytes(const QString& fileName) {
    QByteArray all;
    for (const QString& file : ObjectStore::FilesOf(NNewAddrBook::StorePath(fileName))) {
        QFile f(file);
        if (f.open(QIODevice::ReadOnly)) all += f.readAll();
    }
    return all;
}

// A new ed25519 key at `keyFile` that the server lets in, imported into the key store as the
// preferences import keys (before the program starts) under `name`; its id, 0 when that failed.
inline qint64 AuthorizedImportedKey(testpeers::SshdServer& server, const QString& keyFile, const QString& name) {
    QString error;
    if (!testpeers::SshdServer::MakeKey(QStringLiteral("ed25519"), keyFile, &error)) {
        ADD_FAILURE() << error.toStdString();
        return 0;
    }
    QFile pub(keyFile + QStringLiteral(".pub"));
    if (!pub.open(QIODevice::ReadOnly)) return 0;
    server.AuthorizeKey(pub.readAll().trimmed());
    NSshKeys keys;
    qint64 id = 0;
    bool done = false;
    keys.StoreKey(keyFile, QString(), name, [&](const NSshKeys::ImportResult& result) {
        EXPECT_TRUE(result.ok) << result.informative.toStdString();
        id = result.id;
        done = true;
    });
    EXPECT_TRUE(testutil::WaitFor([&] { return done; }));
    return id;
}

inline QAction* ItemTitled(QMenu* menu, const QString& title) {
    for (QAction* item : menu->actions())
        if (item->text() == title) return item;
    return nullptr;
}

// The pane's site button pressed and the item of that title chosen from its menu; false when
// the button or the item is missing or the item is disabled.
inline bool ChooseFromSiteButton(NFileBrowser* pane, const QString& title) {
    NMenuButton* button = pane->BrowserTab()->iAB();
    if (!button || !button->isVisible()) return false;
    QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    QMenu* menu = button->OpenMenu();
    if (!menu) return false;
    QAction* item = ItemTitled(menu, title);
    const bool enabled = item && item->isEnabled();
    if (enabled) item->trigger();
    menu->hide();
    QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    return enabled;
}

// Removes both stores, so a test starts from nothing.
inline void RemoveStores() {
    for (const char* name : {"CloudBookmarks", "SpecGroups"})
        for (const QString& file : ObjectStore::FilesOf(NNewAddrBook::StorePath(QString::fromLatin1(name))))
            QFile::remove(file);
}

// Answers the site store's alert (which runs a loop of its own while the stores open) with the
// button of that title, from a timer; keeps the alert's texts.
class StoreAlertAnswer {
public:
    explicit StoreAlertAnswer(const QString& buttonTitle) {
        iTimer.setInterval(20);
        QObject::connect(&iTimer, &QTimer::timeout, [this, buttonTitle] {
            for (QWidget* alert : QApplication::topLevelWidgets()) {
                if (!alert->isVisible() || alert->objectName() != QStringLiteral("ABStoreAlert")) continue;
                for (QLabel* label : alert->findChildren<QLabel*>())
                    iText += label->text() + QLatin1Char('\n');
                iTimer.stop();
                uitest::Click(uitest::ButtonTitled(alert, buttonTitle));
                return;
            }
        });
        iTimer.start();
    }
    QString Text() const { return iText; }

private:
    QTimer iTimer;
    QString iText;
};

} // namespace sitestest
