// The window connected to s3rver, an S3 stand-in on a loopback port: a bucket opens (its requests
// go to the host and port the user typed, path-style), folder names keep their blanks and "+",
// and an error the service explains shows the service's words, not its code.
#include "tests/support/S3rverServer.h"
#include "tests/support/TestUtil.h"
#include "tests/window/WindowTestKit.h"
#include "window/chrome/NTabs.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <libs3.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using testpeers::S3rverServer;
using windowtest::WindowTest;

namespace {

constexpr int kS3 = 11;

// What the test puts on the service before the window looks: through libs3 itself, one request
// at a time, path-style.
class Seeder {
public:
    explicit Seeder(const S3rverServer& server) : host_(server.Address().mid(7).toStdString()) {
        S3_initialize("morlu-tests", S3_INIT_ALL, nullptr);
    }

    bool MakeBucket(const std::string& bucket) {
        S3Status status = S3StatusInternalError;
        const S3ResponseHandler handler = {nullptr, &Complete};
        S3_create_bucket(S3ProtocolHTTP, kKey, kKey, host_.c_str(), bucket.c_str(), S3CannedAclPrivate,
                         nullptr, nullptr, &handler, &status);
        return status == S3StatusOK;
    }

    bool Put(const std::string& bucket, const std::string& key, const std::string& bytes) {
        S3BucketContext context = Context(bucket);
        struct Put {
            const std::string* bytes;
            size_t sent = 0;
            S3Status status = S3StatusInternalError;
        } put{&bytes};
        const S3PutObjectHandler handler = {
            {nullptr, [](S3Status status, const S3ErrorDetails*,
                         void* data) { static_cast<Put*>(data)->status = status; }},
            [](int size, char* buffer, void* data) {
                auto* p = static_cast<Put*>(data);
                const int n = std::min<int>(size, int(p->bytes->size() - p->sent));
                std::copy_n(p->bytes->data() + p->sent, n, buffer);
                p->sent += size_t(n);
                return n;
            }};
        S3_put_object(&context, key.c_str(), bytes.size(), nullptr, nullptr, &handler, &put);
        return put.status == S3StatusOK;
    }

    bool Delete(const std::string& bucket, const std::string& key) {
        S3BucketContext context = Context(bucket);
        S3Status status = S3StatusInternalError;
        const S3ResponseHandler handler = {nullptr, &Complete};
        S3_delete_object(&context, key.c_str(), nullptr, &handler, &status);
        return status == S3StatusOK;
    }

private:
    static constexpr const char* kKey = "S3RVER";

    static void Complete(S3Status status, const S3ErrorDetails*, void* data) {
        *static_cast<S3Status*>(data) = status;
    }

    S3BucketContext Context(const std::string& bucket) const {
        S3BucketContext context{};
        context.hostName = host_.c_str();
        context.bucketName = bucket.c_str();
        context.protocol = S3ProtocolHTTP;
        context.uriStyle = S3UriStylePath;
        context.accessKeyId = kKey;
        context.secretAccessKey = kKey;
        return context;
    }

    std::string host_;
};

class S3WindowTest : public WindowTest {
protected:
    // s3rver with one bucket and what the test puts in it, the window connected to it by quick
    // connect in the right pane and the bucket opened by a double-click.
    void OpenBucket(const std::vector<std::pair<std::string, std::string>>& objects) {
        MORLU_START_PEER_OR_SKIP(iServer);
        iSeed = std::make_unique<Seeder>(iServer);
        ASSERT_TRUE(iSeed->MakeBucket("photos"));
        for (const auto& [key, bytes] : objects)
            ASSERT_TRUE(iSeed->Put("photos", key, bytes)) << key;
        OpenWindow();
        ASSERT_TRUE(QuickConnect(Right(), QString::fromUtf8(iServer.Address()),
                                 QString::fromUtf8(S3rverServer::AccessKey()),
                                 QString::fromUtf8(S3rverServer::SecretKey()), kS3));
        NFileBrowser* remote = Right();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return remote->Type() == 1 && Idle(remote) &&
                       Shown(remote).contains(QStringLiteral("photos"));
            },
            15000))
            << Shown(remote).join(",").toStdString();
        DoubleClickRow(remote, QStringLiteral("photos"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return Idle(remote) && remote->RemotePath() == QStringLiteral("/photos"); }, 15000))
            << remote->RemotePath().toStdString();
    }

    // The texts of the sheets on the window, one string each.
    QStringList SheetTexts() const {
        QStringList texts;
        for (QDialog* sheet : uitest::SheetsOn(iWindow)) {
            QStringList labels;
            for (QLabel* label : sheet->findChildren<QLabel*>())
                if (!label->text().isEmpty()) labels << label->text();
            texts << labels.join(QLatin1Char(' '));
        }
        return texts;
    }

    S3rverServer iServer;
    std::unique_ptr<Seeder> iSeed;
};

// On any endpoint but Amazon's own a bucket name cannot go in front of the host: a host given by
// its address and port gets path-style requests. Folder names come whole, whatever they hold
// (libs3 cuts the common prefixes of a delimited listing at their first character outside ASCII
// or their first "&"; the blank of "up tree ü" reaches this server as "+").
TEST_F(S3WindowTest, ABucketOnAnAddressAndPortOpensAndItsFolderNamesComeWhole) {
    ASSERT_NO_FATAL_FAILURE(OpenBucket({{"up tree \xc3\xbc/", ""},
                                        {"up tree \xc3\xbc/inside.txt", "inside"},
                                        {"a&b/deep/file", "deep"},
                                        {"\xc3\xbc-first/x", "x"},
                                        {"plain.txt", "plain"}}));
    NFileBrowser* remote = Right();
    // The tab is titled by the host, the window by the protocol spoken.
    EXPECT_EQ(iWindow->RTab()->TitleAt(0), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(iWindow->windowTitle().startsWith(QStringLiteral("S3: "))) << iWindow->windowTitle().toStdString();
    QStringList rows = Shown(remote);
    rows.sort();
    EXPECT_EQ(rows,
              (QStringList{QStringLiteral("a&b"), QStringLiteral("plain.txt"),
                           QString::fromUtf8("up+tree+\xc3\xbc"), QString::fromUtf8("\xc3\xbc-first")}));

    // And a folder opens to what lies in it.
    DoubleClickRow(remote, QString::fromUtf8("up+tree+\xc3\xbc"));
    EXPECT_TRUE(
        WaitRemote(remote, QString::fromUtf8("/photos/up+tree+\xc3\xbc"), {QStringLiteral("inside.txt")}));
}

// A rename in the pane and a download through the queue of an object gone from the service: the
// sheets say what the service said, not its error code or a placeholder.
TEST_F(S3WindowTest, AFailureTheServiceExplainsIsShownInItsWords) {
    ASSERT_NO_FATAL_FAILURE(OpenBucket({{"plain.txt", "plain"}, {"gone.txt", "gone"}}));
    NFileBrowser* remote = Right();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown(remote).contains(QStringLiteral("gone.txt")); }, 5000));
    ASSERT_TRUE(iSeed->Delete("photos", "plain.txt"));
    const QString said = QStringLiteral("The specified key does not exist.");

    ASSERT_NO_FATAL_FAILURE(SelectRow(remote, QStringLiteral("plain.txt")));
    Key(remote, Qt::Key_F2);
    QLineEdit* field = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (field = NameField(remote)) != nullptr; }, 3000));
    field->setText(QStringLiteral("renamed.txt"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !SheetTexts().isEmpty(); }, 15000));
    QStringList texts = SheetTexts();
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts[0].contains(said)) << texts[0].toStdString();
    EXPECT_FALSE(texts[0].contains(QStringLiteral("ErrorNoSuchKey"))) << texts[0].toStdString();
    for (QDialog* sheet : uitest::SheetsOn(iWindow))
        uitest::Click(uitest::ButtonTitled(sheet, Localization::Text("BtnOK")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return SheetTexts().isEmpty() && Idle(remote); }, 5000));

    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    iDocument->SwitchToVisitedLocalFolder(local.path(), Left());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Left()->iCurrentPathString() == local.path(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown(remote).contains(QStringLiteral("gone.txt")); }, 5000));
    ASSERT_TRUE(iSeed->Delete("photos", "gone.txt"));
    ASSERT_NO_FATAL_FAILURE(SelectRow(remote, QStringLiteral("gone.txt")));
    ASSERT_TRUE(Command("CopyCommand:", 21));
    QDialog* copy = Sheet(QStringLiteral("CopyMove"));
    ASSERT_NE(copy, nullptr);
    uitest::Click(uitest::ButtonTitled(copy, Localization::Text("BtnOK")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !SheetTexts().isEmpty(); }, 20000));
    texts = SheetTexts();
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts[0].contains(said)) << texts[0].toStdString();
    EXPECT_FALSE(texts[0].contains(QStringLiteral("%@"))) << texts[0].toStdString();
    EXPECT_FALSE(texts[0].contains(QStringLiteral("ErrorNoSuchKey"))) << texts[0].toStdString();
    for (QDialog* sheet : uitest::SheetsOn(iWindow))
        uitest::Click(uitest::ButtonTitled(sheet, Localization::Text("BtnCancel")));
    NMTMRow::Ptr request;
    ASSERT_TRUE(WaitQueue(&request, 20000));
    EXPECT_FALSE(QFileInfo::exists(local.filePath(QStringLiteral("gone.txt"))));
}

} // namespace
