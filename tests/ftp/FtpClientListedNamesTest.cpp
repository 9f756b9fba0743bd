// Names as the server lists them, end to end against the scripted server: a name keeps every
// listed byte (a NUL, a CR, leading blanks), its display name shows control characters visibly,
// a command on a plain odd name sends exactly what was listed, and a command on a name that no
// command line can carry (CR, LF or NUL) is refused with a clear error before anything is sent,
// never sent for a shorter name that would act on another file.
#include "engine/records/CUserAnswers.h"
#include "tests/ftp/FtpClientTestSupport.h"
#include "tests/support/ScriptedFtpServer.h"

#include <QByteArrayList>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using clienttest::ClientOwner;
using clienttest::HookedClient;
using clienttest::Question;
using testpeers::ScriptedFtpServer;
using testutil::RecordingReceiver;

namespace {

const std::string kNulName("a\0b", 3);
const std::string kCrName("a\rb");
const std::string kCrFolder("d\rx");
const std::string kNulFolder("e\0y", 3);

QByteArray ListingData() {
    QByteArray data;
    for (const std::string& line : {
             "-rw-r--r-- 1 joe users 5 Jan  5 10:00 " + kNulName,
             "-rw-r--r-- 1 joe users 6 Jan  5 10:00 " + kCrName,
             std::string("-rw-r--r-- 1 joe users 7 Jan  5 10:00 a"),
             std::string("-rw-r--r-- 1 joe users 8 Jan  5  2020   two blanks"),
             "drwxr-xr-x 2 joe users 4096 Jan  5 10:00 " + kCrFolder,
             "drwxr-xr-x 2 joe users 4096 Jan  5 10:00 " + kNulFolder,
         })
        data += QByteArray(line.data(), static_cast<qsizetype>(line.size())) + "\r\n";
    return data;
}

class FtpClientListedNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        iServer.On("USER joe").Reply("331 Password required.");
        iServer.On("PASS secret").Reply("230 Logged in.");
        iServer.On("SYST").Reply("215 UNIX Type: L8");
        iServer.On("PWD").Reply("257 \"/home/joe\" is current.");
        iServer.On("CWD /home/joe").Reply("250 Directory changed.");
        iServer.On("QUIT").Reply("221 Goodbye.");
        iServer.On("PASV").Passive();
        iServer.On("LIST")
            .Reply("150 Here comes the directory listing.")
            .SendData(ListingData())
            .Reply("226 Directory send OK.");
        // Whatever reaches the server for a name is "done": a wrong command would succeed.
        iServer.OnPrefix("DELE ").Reply("250 Delete operation successful.");
        iServer.OnPrefix("RMD ").Reply("250 Remove directory operation successful.");
        iServer.OnPrefix("CWD ").Reply("250 Directory changed.");
        iServer.OnPrefix("RNFR ").Reply("350 Ready for RNTO.");
        iServer.OnPrefix("RNTO ").Reply("250 Rename successful.");
        iServer.OnPrefix("SITE CHMOD ").Reply("200 SITE CHMOD command ok.");
        ASSERT_TRUE(iServer.Start());
        ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, clienttest::ConnectTo(iServer)), FtpNoErr);
        ASSERT_EQ(iOwner.Run(YNMR_CMD_LOGIN, clienttest::Credentials()), FtpNoErr);
        Client().iListLaAllowed = false;
        ASSERT_EQ(iOwner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(""))), FtpNoErr);
        iBase = iServer.ReceivedLines().size();
    }
    void TearDown() override { CUserAnswers::Global().ClearAll(); }

    CFtpClient& Client() { return iOwner.Client(); }
    const FileInfoClass* Listed(const std::string& name) {
        FileInfoClass* entry = nullptr;
        for (int index = 0; Client().iListing.GetNext(entry, index);)
            if (entry && entry->iName.View() == name) return entry;
        return nullptr;
    }
    // A command's item list made of copies of listed entries.
    std::unique_ptr<CFileInfoList> ListedItems(std::initializer_list<std::string> names) {
        auto list = std::make_unique<CFileInfoList>();
        for (const std::string& name : names) {
            const FileInfoClass* entry = Listed(name);
            EXPECT_NE(entry, nullptr) << name;
            if (entry) list->Add(std::make_unique<FileInfoClass>(*entry));
        }
        return list;
    }
    QByteArrayList Commands() {
        QByteArrayList lines;
        for (const QByteArray& line : iServer.ReceivedLines().mid(iBase))
            if (line != "PASV" && line != "FEAT") lines.append(line);
        return lines;
    }
    QString ErrorMessage() {
        CString message;
        Client().GetErrorMessage(message);
        return message.Value();
    }

    ScriptedFtpServer iServer;
    ClientOwner iOwner{CThread::Create<HookedClient>()};
    qsizetype iBase = 0;
};

const QString kRefusal = QStringLiteral("The command was not sent: it holds a line break or a NUL byte.");

} // namespace

TEST_F(FtpClientListedNamesTest, NamesKeepEveryListedByteAndShowTheirControlCharacters) {
    struct Case {
        std::string name;
        QString display;
        uint64_t size;
    };
    const Case cases[] = {
        {kNulName, QString::fromUtf8("a\u2400b"), 5},
        {kCrName, QString::fromUtf8("a\u240db"), 6},
        {"a", QStringLiteral("a"), 7},
        {"  two blanks", QStringLiteral("  two blanks"), 8},
        {kCrFolder, QString::fromUtf8("d\u240dx"), 0},
    };
    EXPECT_EQ(Client().iListing.GetCount(), 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display.toStdString());
        const FileInfoClass* entry = Listed(c.name);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->iDisplayName.Value(), c.display);
        EXPECT_EQ(entry->iSize, c.size);
    }
}

TEST_F(FtpClientListedNamesTest, DeletingSendsOddNamesExactlyAndRefusesNamesNoCommandCanCarry) {
    std::vector<Question> asked;
    iOwner.SetAnswer([&](const Question& question) {
        asked.push_back(question);
        return RecordingReceiver::Reply{kAnswerYes, {}};
    });
    auto files = ListedItems({kNulName, kCrName, "  two blanks"});
    EXPECT_EQ(iOwner.Run(YNMR_CMD_DELETE, CommandParameter::Items(files.get())), FtpNoErr);
    // The plain name went out as listed; nothing went out for the others, least of all a
    // command on "a".
    EXPECT_EQ(Commands(), (QByteArrayList{"DELE   two blanks"}));
    // Each refusal was told with its reason, and the walk went on past it.
    ASSERT_EQ(asked.size(), 2u);
    for (const Question& question : asked) {
        EXPECT_EQ(question.code, FtpReplyErr);
        EXPECT_EQ(QString::fromUtf8(question.text), kRefusal);
    }

    // A folder that cannot be entered ends its deletion with the reason; none is entered.
    for (const std::string& folder : {kCrFolder, kNulFolder}) {
        SCOPED_TRACE(QString::fromStdString(folder).toStdString());
        auto folders = ListedItems({folder});
        EXPECT_EQ(iOwner.Run(YNMR_CMD_DELETE, CommandParameter::Items(folders.get())), FtpReplyErr);
        EXPECT_EQ(ErrorMessage(), kRefusal);
    }
    EXPECT_EQ(Commands(), (QByteArrayList{"DELE   two blanks"}));
}

TEST_F(FtpClientListedNamesTest, OtherCommandsOnSuchNamesAreRefusedBeforeAnythingIsSent) {
    auto run = [this](ECommands code, const CommandParameter& parameter) {
        const int outcome = iOwner.Run(code, parameter);
        EXPECT_EQ(ErrorMessage(), kRefusal);
        return outcome;
    };
    for (const std::string& name : {kNulName, kCrName}) {
        SCOPED_TRACE(QString::fromStdString(name).toStdString());
        const XString listed = Listed(name)->iName;
        auto rename = ListedItems({name, "a"});
        EXPECT_EQ(run(YNMR_CMD_RENAME, CommandParameter::Items(rename.get())), FtpReplyErr);
        auto move = std::make_unique<CFileInfoList>();
        auto destination = std::make_unique<FileInfoClass>();
        destination->iName = XString("/home/joe/sub");
        move->Add(std::move(destination));
        move->Add(std::make_unique<FileInfoClass>(*Listed(name)));
        EXPECT_EQ(run(YNMR_CMD_MOVE, CommandParameter::Items(move.get())), FtpReplyErr);
        EXPECT_EQ(run(YNMR_CMD_CHMOD,
                      CommandParameter::Strings({listed, XString("600"), XString(""), XString("")})),
                  FtpReplyErr);
        EXPECT_EQ(run(YNMR_CMD_CHOWN, CommandParameter::Strings({listed, XString("ujoe"), XString("users")})),
                  FtpReplyErr);
    }
    for (const std::string& folder : {kNulFolder, kCrFolder}) {
        SCOPED_TRACE(QString::fromStdString(folder).toStdString());
        EXPECT_EQ(run(YNMR_CMD_CWD, CommandParameter::Path(Listed(folder)->iName)), FtpReplyErr);
        // A listing of the folder by name, as the walks list their folders.
        const XString path = Listed(folder)->iName;
        bool listed = true;
        clienttest::RunOnWorker(iOwner, [&](HookedClient& self) {
            self.iCmdPath = path;
            CFileInfoList contents;
            listed = self.ListDir(&contents, false);
            return true;
        });
        EXPECT_FALSE(listed);
    }
    EXPECT_EQ(Commands(), QByteArrayList{});
}
