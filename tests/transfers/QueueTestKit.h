// What the queue tests share: a transfer manager with its pool, a protocol client whose queued
// commands run a body of the test on the worker (no network), item lists as the panes build
// them, and waiting on the event loop for rows to reach their states.
#pragma once

#include "engine/core/CPortComm.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/pool/NClient.h"
#include "engine/pool/NClientManager.h"
#include "engine/records/CUserAnswers.h"
#include "tests/transfers/TransferTestKit.h"
#include "transfers/NMTM.h"

#include <QTest>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace transfertest {

// A client whose queued commands play the test's body on the worker.
class ScriptClient : public CFtpClient {
public:
    using Body = std::function<bool(ScriptClient&)>;

    bool ReconnectForItems(CFileInfoList*) override { return true; }
    bool Download() override { return Play(); }
    bool Upload() override { return Play(); }
    bool DeleteItems() override { return Play(); }

    int AskQuestion(int code, int buttons, const void* data = nullptr, XString* reply = nullptr) {
        return Ask(code, buttons, data, reply);
    }
    void Send(unsigned id, const void* bytes, size_t length) { CPortComm::SendData(id, bytes, length); }
    void Status(const QString& text) { SendStatusText(kMsgStatusText, text); }

    Body iBody;
    // The body marked the items itself.
    bool iKeepMarks = false;

private:
    bool Play() { return iBody ? iBody(*this) : true; }
};

inline CServerInfo Site(const char* host = "files.example") {
    CServerInfo site;
    site.iAddr = XString(host);
    site.iUser = XString("joe");
    site.iPass = XString("secret");
    return site;
}

struct Item {
    QByteArray name;
    uint64_t size = 0;
    bool folder = false;
};

// A request's list: the header (remote folder; local folder for downloads), then the items.
inline std::unique_ptr<CFileInfoList> RequestList(const char* remote, const QString& local,
                                                  const std::vector<Item>& items, uint32_t headerBits = 0) {
    auto list = std::make_unique<CFileInfoList>();
    FileInfoClass* header = list->AddNew();
    header->iName = XString(remote);
    if (!local.isEmpty()) header->SetPathCFString(local);
    header->iSize = 2;
    header->iAttributes = headerBits;
    for (const Item& item : items) {
        FileInfoClass* entry = list->AddNew();
        entry->iName = XString(item.name.constData());
        entry->iDisplayName.AssignCFString(QString::fromUtf8(item.name));
        entry->iSize = item.size;
        entry->iAttributes = item.folder ? uint32_t(kFileFolder) : 0u;
    }
    return list;
}

inline std::vector<Item> Files(int count, uint64_t size = 1000, const char* prefix = "f") {
    std::vector<Item> items;
    for (int i = 0; i < count; ++i)
        items.push_back({QByteArray(prefix) + QByteArray::number(i) + ".txt", size, false});
    return items;
}

class QueueTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        CUserAnswers::Global().ClearAll();
        UserDefaults::Standard().SetValue(QStringLiteral("isScheduleActive"), false);
        UserDefaults::Standard().SetValue(QStringLiteral("mtmGroupItems"), true);
        UserDefaults::Standard().SetValue(QStringLiteral("mtmDontGroupBig"), true);
        UserDefaults::Standard().SetValue(QStringLiteral("mtmGroupSize"), 1);
        NClient::SetProtocolMaker(0, [this](const CServerInfo&) {
            auto client = CThread::Create<ScriptClient>();
            client->iBody = [this](ScriptClient& self) {
                ++iRuns;
                ScriptClient::Body body;
                {
                    std::lock_guard lock(iBodyLock);
                    body = iBody;
                }
                const bool ok = body ? body(self) : true;
                // What the engine does: the items moved are marked in the list handed back.
                if (ok && self.iCmdItems && !self.iKeepMarks) {
                    FileInfoClass* entry = nullptr;
                    for (int index = 1; self.iCmdItems->GetNext(entry, index);)
                        if (entry) entry->iAttributes |= kFileVolumeOrTop;
                }
                return ok;
            };
            return CThreadPtr<CFtpClient>(std::move(client));
        });
        iMTM = std::make_unique<NMTM>();
        iMTM->Init();
    }
    void TearDown() override {
        iMTM.reset();
        NClient::SetProtocolMaker(0, {});
        CUserAnswers::Global().ClearAll();
        UiTest::TearDown();
    }

    void Play(ScriptClient::Body body) {
        std::lock_guard lock(iBodyLock);
        iBody = std::move(body);
    }

    // Adds and starts a request as a window does; the rows made.
    NMTMRow::Array Queue(int kind, const CFileInfoList& list, const CServerInfo& site = Site(),
                         const QString& remote = QStringLiteral("/remote"),
                         const QString& local = QString()) {
        const std::optional<NMTMRow::Array> rows = iMTM->AddTasks(kind, &list, &site, remote, local, nullptr);
        if (!rows) return {};
        iMTM->StartAddedTasks(*rows);
        return *rows;
    }

    bool WaitState(const NMTMRow::Ptr& row, int state, int ms = 10000) {
        return QTest::qWaitFor([&] { return row->State() == state; }, ms);
    }

    std::unique_ptr<NMTM> iMTM;
    std::mutex iBodyLock;
    ScriptClient::Body iBody;
    std::atomic<int> iRuns{0};
};

} // namespace transfertest
