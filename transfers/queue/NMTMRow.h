// One line of the transfer queue. A row is a task, which owns one command for one NFtpTask
// together with the item list that the command works on, or a row that only displays:
//
//   item kind 0  task for one file (also a file inside a folder task)
//             1  task for one folder; rows for its contents are made below it as it runs
//             2  task for a group of small files, sent to the worker as one command
//             3  display row of one file of a group task
//             4  parent row collecting the tasks of one request
//
// Rows live in memory only and are touched on the main thread only: workers reach them through
// their task's messages. Rows are shared (the queue's lists hold them); a row's parent and its
// folder task are weak references, so a row whose parent was dropped from the queue goes on
// without it.
#pragma once

#include "common/base/NStatusForObject.h"
#include "engine/local/LocalSetAside.h"
#include "engine/pool/NTaskRow.h"
#include "engine/records/CFileInfoList.h"
#include "engine/records/CServerInfo.h"
#include "engine/text/XString.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <cstdint>
#include <memory>
#include <vector>

class CPortComm;
class NFileBrowser;
class NFtpTask;
class NMTM;

class NMTMRow : public NTaskRow, public std::enable_shared_from_this<NMTMRow> {
public:
    using Ptr = std::shared_ptr<NMTMRow>;
    using Array = std::vector<Ptr>;

    enum ItemKind : int { kFileTask = 0, kFolderTask = 1, kGroupTask = 2, kDisplayRow = 3, kParentRow = 4 };
    // Task kinds (iKind); request kinds 2 (edit) and 3 (duplicate) become downloads.
    enum Kind : int { kDownload = 0, kUpload = 1, kEditDownload = 2, kDuplicate = 3, kDelete = 4 };
    enum State : int {
        kWaiting = 0,
        kConnecting = 1,
        kHeld = 2,
        kTransferring = 4,
        kCounting = 5,
        kFinished = 6,
        kCancelling = 7,
        kAborted = 8,
        kError = 9,
        kSkipped = 10,
        kScheduled = 12,
    };
    // Display kinds (iTaskType).
    enum : int { kIdle = 1, kInProgress = 2 };

    ~NMTMRow() override;
    NMTMRow(const NMTMRow&) = delete;
    NMTMRow& operator=(const NMTMRow&) = delete;

    // --- Creation -------------------------------------------------------------------------------
    // A task row (item kinds 0, 1, 2 and 4) of a request kind; in a folder task with `folderItem`.
    static Ptr InitWithKind(int kind, const QString& name, uint64_t size, int itemKind, NMTM* delegate,
                            const Ptr& folderItem = nullptr);
    // A display row of one file of a group (item kind 3): `from` is the group's from-text, `to`
    // its base folder.
    static Ptr InitAsChildName(const FileInfoClass& entry, int kind, const QString& from, const XString& to,
                               NMTM* delegate);

    // --- Command and items ------------------------------------------------------------------------
    void SetCommand(int command) { iCommand = command; }
    // The command with a deep copy of the list; without a list the command is cleared and the old
    // list kept.
    void SetCommand(int command, const CFileInfoList* list);
    int Command() const { return iCommand; }
    CFileInfoList* Param() const { return iParam.get(); }
    void SetFtpTask(std::unique_ptr<NFtpTask> task);
    NFtpTask* iTask() const { return iTask_.get(); }
    void SetFrom(const QString& from, const QString& to);
    QString Source() const;
    QString Destination() const;
    bool GetSrcPath(XString* source, XString* destination, int index) const;
    bool HaveDuplicateSourceAndDest(const NMTMRow& other) const;
    bool WasTransferredOK(CFileInfoList* list) const;
    // The channel of the worker whose question the row shows; borrowed, answered through the
    // row's task only.
    void SetPortComm(CPortComm* channel) { iPortComm = channel; }
    CPortComm* PortComm() const { return iPortComm; }

    // --- State ----------------------------------------------------------------------------------
    int State() const { return iState; }
    // False only when the row already was in that state.
    bool SetState(int state);
    void MonitorCancelingState(int step);
    void ChildStateHasChanged(NMTMRow* child);
    void SetReady();
    QString MsgReadyError(const QString& key, bool zero) const;
    // The local item this folder download replaces, set aside by its first step: it goes once the
    // row ended without an error, and comes back when the row failed, stopped or went away.
    void HoldReplacedLocalItem(std::unique_ptr<LocalSetAside> item);
    // Settles that item once the row ended and none of its rows still runs or waits (they write
    // into the new folder).
    void SettleReplacedLocalItem();

    // --- Sizes and progress ------------------------------------------------------------------------
    void SetSize(uint64_t size);
    void SetName(const QString& name, uint64_t size);
    void SetProgress(int percent, int seconds, int rate, const QString& timeText, const QString& rateText);
    void SetFolderProgress(uint64_t bytes);
    void SetParentProgress(const NStatusForObject* status);

    // --- Children -------------------------------------------------------------------------------
    // The rows shown below this one in the tasks list (built once for a group); none for a folder
    // task, whose rows are its own business.
    const Array& Children();
    int ChildrenCount() const;
    // As Children, but a group shows no children in the logs list.
    const Array& Children2();
    int Children2Count() const;
    void SetChildren(Array children);
    Array& RawChildren() { return iChildren; }
    NMTMRow* ChildWithPath(const char* path);
    NMTMRow* ChildWithName(const char* name);
    NMTMRow* ChildWithCName(const QString& name);
    uint64_t ChildrenSize();
    bool AnyChildSkipped();
    void ResetChildrenIcons();
    void SetChildrenAsAborted();
    void SetChildrenAsAborted(CFileInfoList* list);
    void SetFinsihedChildrenAsDone(CFileInfoList* list);
    void DisplayCurrentChild(const QString& name);
    // Removes the row from this row's own rows (a folder task's contents); true when it was there.
    bool RemoveChild(const NMTMRow* child);

    // --- Counting and look --------------------------------------------------------------------------
    void UpdateTasksCount(int delta);
    void setINumOfTasks(int count);
    int iNumOfTasks() const { return iNumOfTasks_; }
    void SetTaskType(int type) { SetTaskType(type, true); }
    bool SetTaskType(int type, bool refresh);
    int TaskType() const { return iTaskType; }
    void SetImage();
    QImage MakeIcon(const QString& name) const;
    QImage MakeIcon(const QString& name, float alpha) const;
    void SetIconSizeBig();
    QString pFromTo() const;
    // What the lists show when the pointer rests on the row: where it goes from and to, and why it
    // failed when it did.
    QString ToolTip() const;
    // Keeps the first reason the row failed for; the folder task the row belongs to keeps it too,
    // with the row's name.
    void NoteError(const QString& reason);

    // --- Files inside a folder task -----------------------------------------------------------------
    // The bytes this file moved since it last told its folder task, added to the folder's.
    void PassBytesToFolder();

    // --- Row actions ------------------------------------------------------------------------------
    // 6 refresh, 7 stop.
    void MTMRowAction(int value);
    void MTMRowStop();
    void MTMRowRefresh();

    // --- The icon cache of one adding run ---------------------------------------------------------
    static void StartAddingTasks();
    static void StopAddingTasks();
    static void AddIcon(const QImage& icon, const QString& key);
    static QImage IconForExt(const QString& key);

    // --- Transcript ---------------------------------------------------------------------------------
    bool HasTrace() const { return iHasTrace; }
    // A line whose first byte is its style; shorter than two bytes is ignored.
    void AppendTrace(const QByteArray& line);
    const QByteArray& TraceText() const { return iTraceText; }
    void CloseTraceFile() {}

    // --- Relations ----------------------------------------------------------------------------------
    NMTMRow* iParent() const { return iParent_.lock().get(); }
    Ptr ParentPtr() const { return iParent_.lock(); }
    void setIParent(const Ptr& parent) { iParent_ = parent; }
    NMTMRow* iFolderItem() const { return iFolderItem_.lock().get(); }
    Ptr FolderItemPtr() const { return iFolderItem_.lock(); }
    bool InFolderTask() const { return iInFolder; }
    NMTM* iDelegate() const { return iDelegate_; }
    NFileBrowser* iBrowser() const;
    void setIBrowser(NFileBrowser* pane);
    bool IsGroup() const { return iItemKind == kGroupTask; }
    bool IsParent() const { return iItemKind == kParentRow; }
    bool IsFolderTask() const { return iItemKind == kFolderTask; }

    // NTaskRow: the row was put back once after a lost connection.
    bool iConnClosed() const override { return iConnClosed_; }
    void setIConnClosed(bool closed) override { iConnClosed_ = closed; }

    // The site the row's task works on (a copy of the request's).
    const CServerInfo* Site() const { return iSite.get(); }
    void SetSite(const CServerInfo& site);
    void SetSite(std::shared_ptr<const CServerInfo> site);
    std::shared_ptr<const CServerInfo> SharedSite() const { return iSite; }

    // --- Members, as the lists show them -----------------------------------------------------------
    // The row was put back once after a lost connection; a second loss is an error. (The task
    // reads and clears iConnClosed for its own purpose: to wait for a connected client.)
    bool iPutBackOnce = false;
    // A connection of the running task failed under its transfer.
    bool iConnectionFailed = false;
    uint64_t iSizeVal = 0;
    uint64_t iCurrentSize = 0;
    int iKind = 0;
    QString iTimeS;
    bool iTransImage = false;
    bool iHaveErrors = false;
    int iItemKind = 0;
    int iAllowOverwrite = 0;
    int iAllowErrors = 0;
    int iTime = -1;
    int iRate = -1;
    double iLastMultiFolderDisplay = 0;
    double iLastUpdateMTMBadgeTime = 0;
    int iTaskType = 0;
    QImage iIcon;
    QString pName, pSize, pFrom, pTo, pSize1, pSize2, pFileName, pImage2Tooltip;
    // Why the row failed ("" while nobody said).
    QString pError;
    // Of this file's bytes, those its folder task has counted.
    uint64_t iBytesInFolder = 0;
    QString iGroupName;
    bool iCancelForAll = false;
    bool iNeedsUpdate = false;
    bool pProgressAnimate = false;
    bool pProgressIndeterminate = false;
    bool iDuplicate = false;
    bool iRootLevel = false;
    int iBBEdit = 0;
    QColor pSizeColor;
    QImage pImage, pImage2, pButton, pAltButton;
    // What the row's button does: 7 stop, 6 start again (MTMRowAction), 0 no button.
    int pButtonAction = 0;
    double pProgress = 0;
    QVariantList iOFFile;
    double iMFTimeStart = 0;
    double iPendingTime = 0;
    int iCommand = 0;

    // The list's entry at the index (0: the header), or null.
    static FileInfoClass* EntryAt(const CFileInfoList* list, int wanted);
    // The name shown for an entry: its display name, else its name.
    static QString DisplayNameOf(const FileInfoClass& entry);
    // A remote path joined with a component: "/" unless the path uses backslashes alone.
    static XString JoinRemote(const XString& folder, const XString& name);
    // "TMSPrep" and the other texts of the states, looked up once.
    static QString Text(const char* key);
    // The format with the values in place of its "%@"s, in order (never a printf of a table's text).
    static QString Format(const QString& format, const QStringList& values);
    // "1:02:03" or "02:03": seconds left as shown beside a transfer.
    static QString ConvertTimeLeft(int seconds);
    static QString ConvertTransRate(int bytesPerSecond);

private:
    bool AnyRowUnended() const;
    std::unique_ptr<LocalSetAside> iReplacedLocalItem;
    NMTMRow();
    void InitTask(int kind, const QString& name, uint64_t size, int itemKind, NMTM* delegate,
                  const Ptr& folderItem);
    void SetDirectionImage();
    void SetStopButtons();
    void SetRefreshButtons();
    void EnterState(int state, bool wasSkipped);
    void ReportObservedState(int state);
    void ScheduleReady();
    bool Deletes() const { return iKind == kDelete; }

    int iState = kWaiting;
    std::unique_ptr<CFileInfoList> iParam;
    std::unique_ptr<NFtpTask> iTask_;
    std::shared_ptr<const CServerInfo> iSite;
    NMTM* iDelegate_ = nullptr;
    CPortComm* iPortComm = nullptr;
    QPointer<NFileBrowser> iBrowser_;
    std::weak_ptr<NMTMRow> iParent_;
    std::weak_ptr<NMTMRow> iFolderItem_;
    bool iInFolder = false;
    Array iChildren;
    bool iChildrenBuilt = false;
    bool iConnClosed_ = false;
    bool iWasSkipped = false;
    int iNumOfTasks_ = 0;
    bool iHasTrace = false;
    QByteArray iTraceText;
};
