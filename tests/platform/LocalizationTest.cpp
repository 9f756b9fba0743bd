#include "platform/Localization.h"

#include <QDirIterator>
#include <QFile>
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
    const QRegularExpression use(QStringLiteral(R"re(MLOC\("([^"]+)"\))re"));
    QStringList missing;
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
