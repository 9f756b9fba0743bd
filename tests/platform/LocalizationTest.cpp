/*
 * Checks the text table from three sides: looking up single keys, finding a text for the keys used
 * in the sources, and keeping the tables free of shared keys. The last two read the source tree
 * under MORLU_SOURCE_DIR while they run, so it must be present on the machine that runs them. The
 * scan of the sources asks the loaded table, but the search for doubles parses the JSON files
 * itself, because a lookup by key cannot tell how many files define it.
 */
#include "platform/Localization.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <gtest/gtest.h>

TEST(Localization, KnownKeysResolveToTheirTexts) {
    EXPECT_TRUE(Localization::Has(QStringLiteral("FtpNoErr")));
    EXPECT_EQ(Localization::Text(QStringLiteral("FtpNoErr")), QStringLiteral("No error."));
    EXPECT_EQ(Localization::Text(QStringLiteral("StatBINAR")), QStringLiteral("Binary"));
}

TEST(Localization, UnknownKeyGivesTheKeyItself) {
    EXPECT_FALSE(Localization::Has(QStringLiteral("NoSuchKey_xyz")));
    EXPECT_EQ(Localization::Text(QStringLiteral("NoSuchKey_xyz")), QStringLiteral("NoSuchKey_xyz"));
}

// Every key that the code marks with MLOC must have a text in the table.
TEST(Localization, EveryKeyInUseHasAText) {
    const QString root = QStringLiteral(MORLU_SOURCE_DIR);
    // Only a plain literal directly after the parenthesis matches: MLOC("FtpNoErr") captures
    // FtpNoErr, while a key put together at run time is not checked.
    const QRegularExpression use(QStringLiteral(R"re(MLOC\("([^"]+)"\))re"));
    QStringList missing;
    // The list is kept by hand: a new top-level source folder is covered only once it is named
    // here, while subfolders are found by themselves.
    for (const char* dir : {"platform", "engine", "clients", "common", "transfers", "sites", "panes", "local",
                            "viewers", "window", "app", "alias"}) {
        QDirIterator it(root + QLatin1Char('/') + QLatin1String(dir),
                        {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
            const QString text = QString::fromUtf8(file.readAll());
            for (auto m = use.globalMatch(text); m.hasNext();) {
                const QString key = m.next().captured(1);
                if (!Localization::Has(key))
                    missing << key + QStringLiteral(" (") + file.fileName() + QLatin1Char(')');
            }
        }
    }
    EXPECT_TRUE(missing.isEmpty()) << missing.join(QLatin1Char('\n')).toStdString();
}

// The tables of the program's areas are one table: a key defined in two of them would make one
// text depend on the order the tables load in.
TEST(Localization, NoKeyIsDefinedInTwoTables) {
    const QDir dir(QStringLiteral(MORLU_SOURCE_DIR "/resources/strings"));
    QHash<QString, QString> seen;
    QStringList twice;
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << name.toStdString();
        const QJsonObject table = doc.object();
        for (auto it = table.begin(); it != table.end(); ++it) {
            // The later file then replaces the earlier one in `seen`, so a key in tables a, b and
            // c is listed as (a, b) and again as (b, c). A key repeated inside one file goes
            // unseen, as QJsonObject keeps one value per key.
            if (seen.contains(it.key()))
                twice << it.key() + QStringLiteral(" (") + seen[it.key()] + QStringLiteral(", ") + name +
                             QLatin1Char(')');
            seen.insert(it.key(), name);
        }
    }
    EXPECT_TRUE(twice.isEmpty()) << twice.join(QLatin1Char('\n')).toStdString();
}
