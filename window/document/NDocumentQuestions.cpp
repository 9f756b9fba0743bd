// The workers' questions and their answers, and the connection sheets and site menus of the
// window: quick connect, the reconnect question, the log-in sheets, a certificate to trust.
#include "app/NMain.h"
#include "common/alerts/NNewEntry.h"
#include "common/alerts/NQuestion.h"
#include "common/prefs/NPrefs.h"
#include "common/util/NAppHelpUi.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/records/CFileInfoList.h"
#include "engine/records/CServerInfo.h"
#include "engine/text/GDriveExtension.h"
#include "local/NMacFS.h"
#include "panes/NFileBrowser.h"
#include "panes/NTypeHeadOutline.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "sites/NCertificateTrust.h"
#include "sites/NLoginFailed.h"
#include "sites/NNewAddrBook.h"
#include "sites/NQuickConn.h"
#include "sites/dialogs/NFavorites.h"
#include "sites/dialogs/NLocalFavorItem.h"
#include "sites/store/NServerNode.h"
#include "transfers/queue/NQuestionOW.h"
#include "window/chrome/NTabs.h"
#include "window/chrome/WndController.h"
#include "window/document/NDocument.h"
#include "panes/NBrowserView.h"
#include "transfers/NMTM.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QStyle>
#include <QTimer>
#include <cstring>

namespace {

QString Text(const char* key) {
    return Localization::Text(QLatin1String(key));
}

// A worker's C text, or "" for none.
QString CText(const void* data) {
    // The bytes are read as UTF-8 up to the terminating zero. A null pointer gives an empty text,
    // so the result can go straight into a message without a check.
    return data ? QString::fromUtf8(static_cast<const char*>(data)) : QString();
}

} // namespace

// The callers here treat null as "no place for a sheet": a worker's question is then answered with
// stop, and quick connect does nothing.
QWidget* NDocument::SheetWindow() const {
    return iWC;
}

// A null question clears iOpenSheet. ShowQuestionSheet and the plain HTTP question rely on this:
// they read iOpenSheet straight afterwards to learn whether a sheet came up at all.
void NDocument::NoteSheet(NQuestion* question) {
    iOpenSheet = question ? question->Window() : nullptr;
}

void NDocument::NoteSheet(NSheet* sheet) {
    iOpenSheet = sheet ? sheet->Window() : nullptr;
}

// ===== Worker questions ====================================================================================

void NDocument::ShowFtpClientMessage(NFileBrowser* owner, int kind, const void* data, CPortComm* sender) {
    // Without a sender there is nobody to answer. Every path after this one either replies here or
    // leaves the reply to a sheet or timer that holds a copy of the context; a new path must do
    // the same, or its worker gets no answer.
    if (!sender) return;
    CFtpClient* client = owner ? owner->Client() : nullptr;
    // Only the pane's own client is answered through its pane.
    if (!owner || kind != kPortCommServer || sender != client) {
        sender->SetReply(kAnswerStop, 0, nullptr);
        return;
    }
    QWidget* window = SheetWindow();
    if (!window) {
        sender->SetReply(kAnswerStop, 0, nullptr);
        return;
    }
    // One sheet at a time: the worker asks again 100 ms later.
    if (SheetIsUp()) {
        sender->SetReply(kAnswerAskAgain, 0, nullptr);
        return;
    }
    // A client already told to stop gets no sheet, as the user's answer would no longer matter to
    // it.
    if (client->StopRequested()) {
        sender->SetReply(kAnswerStop, 0, nullptr);
        return;
    }
    // What is asked stands in the client's fields, not in the arguments. The code also decides
    // what data points to: a C text, a QStringList, a CFileInfoList or a 16-bit value. Each cast
    // below is right only for its own case, and data may be null.
    const int code = client->iLastError;
    const int buttons = client->iButtons;

    // The sheets outlive this call, so what they need for the answer travels in this context,
    // which they copy. The client is held by a weak reference, so an open question does not keep
    // it alive.
    SheetContext context;
    context.owner = owner;
    context.channel = sender;
    context.channelOwner = client->weak_from_this();
    context.command = owner->iAsyncCommand;
    // Fills the second place in the messages that have one: the hint about the other items if yes
    // to all is offered, otherwise a single space.
    const QString extra = (buttons & kAnswerYesAll) ? Text(MLOC("ContOther")) : QStringLiteral(" ");
    const CServerInfo* site = owner->ConnectInfo();
    // This captures the context by reference, so it may be used only while this call runs.
    // Callbacks that come later must capture context by value, as the sheets and the timer below
    // do.
    auto reply = [&](int answer) { context.Reply(answer); };
    // The name goes in first and takes the lowest place marker, extra takes the next one. A
    // message with two markers must therefore be asked for with withExtra true.
    auto named = [&](const char* key, bool withExtra) {
        const QString text = Text(key).arg(CText(data));
        return withExtra ? text.arg(extra) : text;
    };

    switch (code) {
    case FtpNoErr:
        reply(kAnswerYes);
        return;
    case FtpReplyErr: {
        // The server's text is decoded by the pane only if the site has iPercent set; otherwise it
        // stays as read from UTF-8. A missing text is replaced, so this question does not reach
        // the sheet blank.
        QString serverText = CText(data);
        if (!serverText.isEmpty() && site && site->iPercent)
            serverText = owner->DecodeRemoteText(serverText.toUtf8());
        if (serverText.isEmpty()) serverText = QStringLiteral("Transfer error.");
        // Continue is added unless yes is the sole button or a download to open is running. With
        // buttons 0 an ordinary command gets just Continue; for YNMR_CMD_GETEDIT the word stays 0
        // and becomes kAnswerYes, so it is never empty.
        uint32_t word = uint32_t(buttons);
        if (!(buttons == kAnswerYes || owner->iAsyncCommand == YNMR_CMD_GETEDIT))
            word |= NQuestion::kContinue;
        if (word == 0) word = kAnswerYes;
        ShowQuestionSheet(
            owner,
            Text(MLOC("MsgReplyErr2")).arg(serverText, site && site->iProtocol == 12 ? QString() : extra),
            word, -1, context);
        return;
    }
    case FtpHostNameErr:
    case FtpUserPassErr:
    case FtpUserAcctErr:
    case FtpUserPassSshErr:
    case FtpZipPass: {
        // These five share one entry sheet and differ in the prompt. The host, password and
        // account prompts are fixed texts, while the SSH and zip prompts are the worker's own
        // words from data.
        auto* entry = new NNewEntry;
        if (code == FtpHostNameErr)
            entry->SetPrompt(Text(MLOC("MsgHost")));
        else if (code == FtpUserPassErr)
            entry->SetPrompt(Text(MLOC("MsgPass")));
        else if (code == FtpUserAcctErr)
            entry->SetPrompt(Text(MLOC("MsgAcct")));
        else
            entry->SetPrompt(CText(data));
        if (code == FtpUserPassErr || code == FtpUserPassSshErr) {
            entry->SetPasswordType();
            if (code == FtpUserPassSshErr)
                entry->SetPromptFont(QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont));
        }
        context.sheet = entry;
        NoteSheet(entry);
        // The sheet may be gone when its answer arrives. The guarded pointer then reads null and
        // an empty entry is handed on instead of touching a deleted object.
        QPointer<NNewEntry> sheet(entry);
        entry->BeginSheet(window, [this, context, sheet](int answer) {
            UserPassPrompt(context, answer, sheet ? sheet->iNewEntry : QString());
        });
        return;
    }
    case FtpUserNameErr:
        // A worker that needs a user name and password: the log-in sheet, for its question.
        ShowLoginFailed(owner, context, QString(), CText(data), QString());
        return;
    case FtpFileCreateErr:
    case FtpDirCreateErr:
        ShowQuestionSheet(owner,
                          named(code == FtpFileCreateErr ? MLOC("MsgCrErr") : MLOC("MsgLDCrErr"), true),
                          uint32_t(buttons), -1, context);
        return;
    case FtpFileWriteErr:
    case FtpFileReadErr:
        ShowQuestionSheet(owner,
                          Text(code == FtpFileWriteErr ? MLOC("MsgWrErr") : MLOC("MsgRdErr")) +
                              QLatin1Char(' ') + CText(data),
                          uint32_t(buttons), -1, context);
        return;
    case FtpDiskFullErr:
        // Both texts go in with one arg call, so a percent sign and digit inside the file name are
        // not taken for the second marker.
        ShowQuestionSheet(
            owner,
            Text(MLOC("MsgDiskFull"))
                .arg(CText(data), (buttons & kAnswerSkip) ? Text(MLOC("Continue")) : QStringLiteral(" ")),
            uint32_t(buttons), (buttons & kAnswerSkip) ? 2 : 0, context);
        return;
    case FtpResumeDiffErr:
        NQuestion::SetButtonsTextTemp(QStringLiteral(MLOC("BtnOver")), QStringLiteral(MLOC("BtnSkip")),
                                      QStringLiteral(MLOC("BtnOverAll")), QStringLiteral(MLOC("BtnSkipAll")));
        ShowQuestionSheet(owner, Text(MLOC("MsgResDiff")), uint32_t(buttons), -1, context);
        return;
    case FtpCdListErr:
        ShowQuestionSheet(owner, named(MLOC("MsgListErr"), true), uint32_t(buttons), -1, context);
        return;
    case FtpCdMakeErr:
        // The worker's text is the whole message here. With no data and no yes to all it comes to
        // one space, which ShowQuestionSheet treats as blank and answers with stop.
        ShowQuestionSheet(owner, CText(data) + extra, uint32_t(buttons), -1, context);
        return;
    case FtpDirExistErr:
    case FtpFileExistErr: {
        const UserDefaults& defaults = UserDefaults::Standard();
        // With the warning switched off the worker is told yes to all, which lets it replace what
        // exists without a question. Missing data takes the same way, since the code below reads
        // through the pointer.
        if (!defaults.Bool(QStringLiteral("warnExisting")) || !data) {
            reply(kAnswerYesAll);
            return;
        }
        const QString key =
            QString::fromLatin1(code == FtpDirExistErr ? MLOC("MsgDExistErr") : MLOC("MsgFExistErr"));
        // A rename names the item (a text); a transfer gives both items to compare (a list).
        if (owner->iAsyncCommand != YNMR_CMD_RENAME && owner->iAsyncCommand != YNMR_CMD_MKD) {
            // The cast holds because commands other than rename and make-directory send a list. A
            // further command that sends plain text must join the test above, or its text would be
            // read as a QStringList.
            ShowOverwriteSheet(owner, key, *static_cast<const QStringList*>(data), buttons,
                               code == FtpDirExistErr, context);
            return;
        }
        // A rename that would replace an item: replace it (OK) or leave both (Cancel).
        ShowQuestionSheet(owner,
                          NQuestion::FormatMessageNS(QStringLiteral(MLOC("MsgRenameExists")), CText(data)),
                          uint32_t(buttons), NQuestion::kIconCaution, context);
        return;
    }
    case FtpDirOverErr:
        ShowQuestionSheet(owner, named(MLOC("MsgDOverErr"), false), uint32_t(buttons), -1, context);
        return;
    case FtpDirOpenErr:
        ShowQuestionSheet(owner, named(MLOC("MsgDOpenErr"), false), uint32_t(buttons), -1, context);
        return;
    case FtpSetSize:
    case FtpSetSizeOpposite: {
        // The sizes may belong to the pane across from the worker's. The names are still decoded
        // by owner, because the list comes from owner's server whichever pane shows the result.
        NFileBrowser* target = code == FtpSetSize ? owner : owner->iOppositeBrowser.data();
        if (target && data) {
            const auto* list = static_cast<const CFileInfoList*>(data);
            FileInfoClass* entry = nullptr;
            // The loop has no step of its own: GetNext moves i on and ends the loop by returning
            // false. Plain files are passed over; folders and links get their size set. The cast
            // is needed because GetNext is not const.
            for (int i = 0; const_cast<CFileInfoList*>(list)->GetNext(entry, i);)
                if (entry && (entry->iAttributes & (kFileFolder | kFileLink)))
                    target->ChangeSizeItem(owner->DecodeRemoteText(entry->iName.CreateCFData()),
                                           entry->iSize);
        }
        reply(kAnswerYes);
        return;
    }
    // Nothing is done in the window for these codes, but the worker still gets its yes. Without
    // these cases they would fall to the default and be answered with stop.
    case FtpListReport:
    case 67:
    case FtpBBEReady:
        reply(kAnswerYes);
        return;
    case MsgFileOverDir:
    case MsgDirOverFile:
        ShowQuestionSheet(
            owner, named(code == MsgFileOverDir ? MLOC("MsgFileOverDir") : MLOC("MsgDirOverFile"), true),
            uint32_t(buttons), -1, context);
        return;
    case MsgDirSubDir:
        ShowQuestionSheet(owner, named(MLOC("MsgDirSubDir"), false), uint32_t(buttons), -1, context);
        return;
    case FtpSetInfo:
        ShowQuestionSheet(owner, named(MLOC("MsgSetInfo"), false), uint32_t(buttons), -1, context);
        return;
    case FtpDelErr:
        ShowQuestionSheet(owner, named(MLOC("MsgDelErr"), false), uint32_t(buttons), -1, context);
        return;
    case FtpFileIncompl:
        ShowQuestionSheet(
            owner,
            Text((buttons & 0x20) ? MLOC("FtpDiscFileIncompl") : MLOC("FtpFileIncompl")).arg(CText(data)),
            uint32_t(buttons), -1, context);
        return;
    case FtpSftpIntro:
    case FtpRefusedFile:
        if (!data) {
            reply(kAnswerStop);
            return;
        }
        ShowQuestionSheet(owner, CText(data), uint32_t(buttons), code == FtpSftpIntro ? 1 : -1, context);
        return;
    case FtpSavePxM:
        // data is an untyped pointer, so the 16-bit value is copied out bytewise rather than read
        // through a cast that would assume its alignment. The worker gets yes even if there was no
        // site to store it in.
        if (data && site) {
            uint16_t value = 0;
            std::memcpy(&value, data, sizeof value);
            owner->ConnectInfo()->SetProxyMethodValue(value);
        }
        reply(kAnswerYes);
        return;
    case FtpRmvFiles:
        // The files are deleted before the reply, so the worker hears yes only after
        // DeleteFilesFromList has returned.
        if (data) NMacFS::DeleteFilesFromList(static_cast<const CFileInfoList*>(data));
        reply(kAnswerYes);
        return;
    case FtpUntrustedCert:
        if (!data) {
            reply(kAnswerStop);
            return;
        }
        ShowTrustQuestion(owner, *static_cast<const QStringList*>(data), context);
        return;
    case FtpPlainHttp: {
        if (!data) {
            reply(kAnswerStop);
            return;
        }
        // This question goes round ShowQuestionSheet because a yes must also be noted on the site.
        // The pane is held by a guarded pointer, as it may close while the sheet is up; the worker
        // is answered in either case.
        QPointer<NFileBrowser> target(owner);
        NoteSheet(NQuestion::ShowSheet(Text(MLOC("WebDavPlainHttpQuestion")).arg(CText(data)),
                                       NQuestion::kYes | NQuestion::kNo, NQuestion::kIconCaution,
                                       SheetWindow(), [context, target](int answer) {
                                           // The site's later connections (the queue's too) go
                                           // on without asking again in this session.
                                           if (answer == kAnswerYes && target && target->ConnectInfo())
                                               target->ConnectInfo()->iPlainHttpAccepted = true;
                                           context.Reply(answer == kAnswerYes ? kAnswerYes : kAnswerStop);
                                       }));
        // NoteSheet has just left iOpenSheet null if no sheet came up. The answer must then be
        // given here.
        if (!iOpenSheet) reply(kAnswerStop);
        return;
    }
    case FtpAccountName:
        reply(kAnswerYes);
        return;
    case FtpGetCLT: {
        // The partner of a server-to-server copy: the pane the items were dragged from sends
        // them, and the receiving worker gets a handle of its client (never a pointer).
        NFileBrowser* source = iSrcPromiseBrowser;
        // All three are needed: the pane that sends, its client to hand out, and the list of items
        // to relay. If one is missing the receiving worker is stopped.
        if (!source || !source->Client() || !data) {
            reply(kAnswerStop);
            return;
        }
        const auto* items = static_cast<const CFileInfoList*>(data);
        // The sending pane must have taken up its part before the receiver is told to go on. If
        // that command cannot begin, no partner is offered and the receiver is stopped.
        if (!BeginAsyncCommand(YNMR_CMD_RELAYLIST, CommandParameter::Items(items), source)) {
            reply(kAnswerStop);
            return;
        }
        const std::uint64_t handle = CFtpClient::OfferAsCopyPartner(*source->Client());
        // The yes follows half a second after the sending command was begun, with the eight bytes
        // of the handle as its reply data. The context and handle are captured by value because
        // this call has long returned by then. The timer is bound to the document and does not
        // fire once that is destroyed.
        QTimer::singleShot(500, this, [context, handle] {
            context.Reply(kAnswerYes, QByteArray(reinterpret_cast<const char*>(&handle), sizeof handle));
        });
        return;
    }
    default:
        // A code with no case of its own stops its worker, so a new kind of question must be added
        // above before a worker may ask it.
        reply(kAnswerStop);
        return;
    }
}

// Shows a message with the given buttons and passes the pressed one on as the worker's answer. A
// blank message, or a sheet that does not come up, is answered with stop, so the caller need not
// reply itself and must not reply again.
void NDocument::ShowQuestionSheet(NFileBrowser* owner, const QString& message, uint32_t buttons, int icon,
                                  const SheetContext& context) {
    if (message.trimmed().isEmpty()) {
        context.Reply(kAnswerStop);
        return;
    }
    // A download to open only tells what went wrong; its worker stops at once.
    if (owner && owner->iAsyncCommand == YNMR_CMD_GETEDIT && context.channel) {
        // The worker is answered first and the sheet gets no callback, so closing it sends no
        // second reply. The caller's buttons are dropped for a lone Cancel. A context without a
        // channel has no worker to stop and takes the ordinary way below.
        context.Reply(kAnswerStop);
        NoteSheet(NQuestion::ShowSheet(message, NQuestion::kCancel, icon, SheetWindow()));
        return;
    }
    NoteSheet(NQuestion::ShowSheet(message, buttons, icon, SheetWindow(), [context](int answer) {
        // Stop everything goes to a window's worker as stop.
        context.Reply(answer == kAnswerStopAll ? kAnswerStop : answer);
    }));
    if (!iOpenSheet) context.Reply(kAnswerStop);
}

// Asks about one existing item, with the facts of both sides in question. The sheet's code is the
// answer, with two exceptions: stop all becomes stop, and code 0 with a name typed in becomes
// kAnswerNewName.
void NDocument::ShowOverwriteSheet(NFileBrowser* owner, const QString& key, const QStringList& question,
                                   int buttons, bool folder, const SheetContext& contextIn) {
    auto* sheet = new NQuestionOW;
    // If the sheet cannot make its message from the list, it is deleted unshown and the worker
    // gets the same yes to all as when the warning is switched off.
    if (!sheet->SetMessage(Localization::Text(key), question)) {
        delete sheet;
        contextIn.Reply(kAnswerYesAll);
        return;
    }
    if (folder) sheet->SetUndefinedSizes();
    sheet->SetButtons(uint32_t(buttons));
    // The copy is completed with the sheet before the callback captures it. A change made to
    // context after BeginSheet would not reach the callback's own copy.
    SheetContext context = contextIn;
    context.owner = owner;
    context.sheet = sheet;
    NoteSheet(sheet);
    QPointer<NQuestionOW> ended(sheet);
    sheet->BeginSheet(SheetWindow(), [context, ended](int code) {
        // Replace under a new name: 47 with the name.
        if (code == 0 && ended && !ended->iName.isEmpty()) {
            QByteArray name = ended->iName.toUtf8();
            // The limit counts UTF-8 bytes, not characters, and leaves one byte of the reply
            // buffer for the terminating zero.
            name.truncate(CPortComm::kReplyTextSize - 1);
            context.Reply(kAnswerNewName, name);
            return;
        }
        context.Reply(code == kAnswerStopAll ? kAnswerStop : code);
    });
}

// Shows the facts of a certificate and lets the worker go on only after code 1 with a fingerprint
// that is not empty. Accepting a certificate without a fingerprint is answered with stop, since
// there would be nothing to recognise it by later.
void NDocument::ShowTrustQuestion(NFileBrowser* pane, const QStringList& facts,
                                  const SheetContext& contextIn) {
    QWidget* window = SheetWindow();
    if (!window) {
        contextIn.Reply(kAnswerStop);
        return;
    }
    auto* sheet = new NCertificateTrust(facts);
    SheetContext context = contextIn;
    context.sheet = sheet;
    NoteSheet(sheet->Window());
    QPointer<NFileBrowser> target(pane);
    // Read now and captured by value, so the callback does not need the sheet to be still there.
    const QString fingerprint = sheet->Fingerprint();
    sheet->BeginSheet(window, [context, target, fingerprint](int code) {
        // Storing needs the pane and its site, the answer does not. If the pane closed in the
        // meantime, an accepted certificate still lets this worker go on but is not remembered.
        if (code == 1 && target && target->ConnectInfo() && !fingerprint.isEmpty()) {
            // The site keeps the certificate it trusts by its fingerprint.
            target->ConnectInfo()->iTrustedCert = XString(fingerprint.toUtf8().constData());
            if (NNewAddrBook* book = NNewAddrBook::Shared())
                book->RememberTrustedCertificate(*target->ConnectInfo());
        }
        context.Reply(code == 1 && !fingerprint.isEmpty() ? kAnswerYes : kAnswerStop);
    });
}

// ===== Quick connect =======================================================================================

void NDocument::QuickConnect(NFileBrowser* pane) {
    if (!pane) pane = SelectedBrowser();
    if (!pane) {
        NPrefs* prefs = NPrefs::Shared();
        pane = prefs && prefs->ToolSelect() == 1 ? iLBrws : iRBrws;
    }
    QuickConnectAtBrowser(pane);
}

void NDocument::QuickConnect2() {
    QuickConnectAtBrowser(iRBrws);
}

// The pane counts here only through the focus it is given: the callback does not use it but asks
// GetBrowserForConnectFromAB for the target. The call does nothing while another sheet is up.
void NDocument::QuickConnectAtBrowser(NFileBrowser* pane, const QString& address) {
    QWidget* window = SheetWindow();
    if (!window || SheetIsUp()) return;
    if (pane && pane->Browser()) pane->Browser()->setFocus();
    if (NNewAddrBook* book = NNewAddrBook::Shared(); book && book->pNABOpenState() == NNewAddrBook::kInTab)
        book->Close(false);
    auto* sheet = new NQuickConn;
    NoteSheet(sheet);
    if (!address.isEmpty()) {
        QPointer<NQuickConn> later(sheet);
        // The address is put in 100 ms later, after BeginSheet has been called below. The timer is
        // bound to the sheet, so it is dropped if the sheet is closed sooner.
        QTimer::singleShot(100, sheet, [later, address] {
            if (later) later->SetAddr(address);
        });
    }
    QPointer<NQuickConn> ended(sheet);
    sheet->BeginSheet(window, [this, ended](int code) {
        if (code != 1 || !ended || ended->ServerInfo().iAddr.IsEmpty()) return;
        // The record is copied out of the sheet, because the connection starts half a second
        // later, when the sheet may be gone.
        CServerInfo record = ended->ServerInfo();
        record.iLocalSet = false;
        NFileBrowser* target = GetBrowserForConnectFromAB();
        if (!target) target = iLBrws;
        if (!target || !iWC) return;
        if (ended->iNewTab) {
            if (NTabs* tabs = target->iTabs) {
                const QString title =
                    record.iShortName.IsEmpty() ? record.iName.Value() : record.iShortName.Value();
                // If no tab can be made, the connection goes to the target pane itself.
                if (NFileBrowser* made = tabs->AddTab(title, false, QString())) target = made;
            }
        }
        target->SetChangeDirAfterLogin(record.iRemote.Value());
        ConnectFtpClientLater(target, record, kQuickConnect, 500);
    });
}

// ===== Reconnect and log-in sheets
// ==========================================================================

void NDocument::ReconnectAnswer(const SheetContext& context, int code) {
    NFileBrowser* pane = context.owner;
    if (!pane) return;
    if (code != kAnswerYes) {
        SetDisconnectedState(pane);
        return;
    }
    CFtpClient* client = pane->Client();
    // The command is stored only if the context's flag asks for it and the pane is not already
    // busy with a stored one. This has to happen while the old client is still at hand, before the
    // new connection below.
    if (context.flag && client && !pane->iMakeingStoredCmd) client->StoreCommand();
    pane->StoreSelectRemoteOn();
    // The user and password the client really used may differ from the site's. They are copied
    // back first, because ConnectFtpClientForBrowser is given just the pane and not the client's
    // values.
    if (CServerInfo* site = pane->ConnectInfo(); site && client) {
        // An empty password stays the empty password ("no password"); no marker stands for it.
        site->iUser = client->iUser;
        site->iPass = client->iPassword;
    }
    // The present remote folder is noted before connecting, so that the new log-in leads back to
    // it.
    pane->SetChangeDirAfterLogin(pane->RemotePath());
    ConnectFtpClientForBrowser(pane);
}

// Answers a worker that asked for one text, such as a password or host name. An empty entry
// confirmed with code 1 is sent as an empty text with yes, not as a stop. A set flag means that no
// worker is waiting, so nothing is sent.
void NDocument::UserPassPrompt(const SheetContext& context, int code, const QString& entry) {
    if (context.flag || !context.channel) return;
    if (code == 1 && context.owner) {
        QByteArray text = entry.toUtf8();
        text.truncate(CPortComm::kReplyTextSize - 1);
        context.Reply(kAnswerYes, text);
    } else {
        context.Reply(kAnswerStop);
    }
}

// Shows the log-in sheet for either of two callers, told apart by the context's flag: a worker
// waiting for an answer (not set), or a failed log-in to be tried again (set). UserPassRetype does
// the rest for both.
void NDocument::ShowLoginFailed(NFileBrowser* pane, const SheetContext& contextIn, const QString& user,
                                const QString& password, const QString& message) {
    QWidget* window = SheetWindow();
    if (!window || !pane) {
        contextIn.Reply(kAnswerStop);
        return;
    }
    auto* sheet = new NLoginFailed;
    sheet->SetUser(user, password);
    sheet->SetMessage(message);
    // Only a site that came from the address book has an entry in which a new password could be
    // kept.
    if (!pane->ConnectInfo() || !pane->ConnectInfo()->iABObject) sheet->DisableAddToAB();
    SheetContext context = contextIn;
    context.sheet = sheet;
    NoteSheet(sheet);
    QPointer<NLoginFailed> ended(sheet);
    sheet->BeginSheet(window, [this, context, ended](int code) {
        if (!ended) {
            // Any code but 1 counts as giving up, so a sheet that has vanished is handled like a
            // cancelled one.
            UserPassRetype(context, 2, {}, {}, false);
            return;
        }
        UserPassRetype(context, code, ended->iUserS, ended->iPassS, ended->iRememberUserPass);
    });
}

void NDocument::UserPassRetype(const SheetContext& context, int code, const QString& user,
                               const QString& password, bool remember) {
    NFileBrowser* pane = context.owner;
    if (code == 1 && pane) {
        CServerInfo* site = pane->ConnectInfo();
        if (remember && site) RememberUserPass(*site, user, password);
        // The site takes the new values in both cases, so later connections from this pane use
        // them whether or not they were kept in the address book.
        if (site) {
            site->iUser = XString(user.toUtf8().constData());
            site->iPass = XString(password.toUtf8().constData());
        }
        if (!context.flag) {
            // The worker's question: user, a line feed and password.
            QByteArray text = user.toUtf8() + '\n' + password.toUtf8();
            text.truncate(1023);
            context.Reply(kAnswerYes, text);
            return;
        }
        pane->iConnecting = true;
        // For protocol 1 the connection is made anew from the site, after the old one is ended if
        // it is still up. Other protocols keep their client and send it a log-in command with
        // user, password and account, in that order.
        if (site && site->iProtocol == 1 && pane->Client()) {
            if (pane->Client()->iConnected.Get()) SetDisconnectedState(pane);
            ConnectFtpClientForBrowser(pane);
            return;
        }
        const CommandParameter login = CommandParameter::Strings({XString(user.toUtf8().constData()),
                                                                  XString(password.toUtf8().constData()),
                                                                  site ? site->iAcct : XString("")});
        if (!BeginAsyncCommand(YNMR_CMD_LOGIN, login, pane)) SetDisconnectedState(pane);
        return;
    }
    // Giving up must still settle the matter: a waiting worker is stopped, while a failed log-in
    // puts the pane into its disconnected state.
    if (!context.flag)
        context.Reply(kAnswerStop);
    else if (pane)
        SetDisconnectedState(pane);
}

// Writes the new log-in into the site's address book entry. Nothing is kept if there is no book,
// no entry for this site, or the entry refuses the user name; in the last case the password is not
// touched either.
void NDocument::RememberUserPass(const CServerInfo& site, const QString& user, const QString& password) {
    NNewAddrBook* book = NNewAddrBook::Shared();
    auto* entry = book ? qobject_cast<NServerNode*>(
                             book->GetEntryForObjectURL(NServerNode::URIOfABObject(site.GetABObject())))
                       : nullptr;
    if (!entry) return;
    if (!entry->setUser(user)) return;
    // The result of storing the password comes through a callback, and the book may be gone by
    // then, hence the guarded pointer. The save at the end of the method does not wait for it: it
    // covers the user name, and the callback saves again.
    QPointer<NNewAddrBook> keeper(book);
    entry->SetPass(password, [keeper](const NSecretVault::Result& result) {
        if (keeper) keeper->QuickSave();
        // The site keeps its old password; this connection goes on with the new one.
        if (!result.Ok()) {
            NPrefs::SecretNotice notice;
            notice.message = Text(MLOC("ABPassNotKept"));
            notice.error = result.error;
            NMain::ShowSecretNotice(notice);
        }
    });
    book->QuickSave();
}

// ===== Disconnect, stop and the site menus
// ===================================================================

void NDocument::DisconnectFtp() {
    NFileBrowser* pane = SelectedBrowser();
    if (!pane) pane = iLBrws;
    if (pane && pane->Type() != 1 && pane->Type() != 8) {
        NFileBrowser* opposite = pane->iOppositeBrowser;
        if (opposite && (opposite->Type() == 1 || opposite->Type() == 8)) pane = opposite;
    }
    Stop(pane, true);
}

void NDocument::StopFtp(NFileBrowser* pane) {
    if (!pane) pane = SelectedBrowser();
    if (!pane) pane = iLBrws;
    Stop(pane);
}

// A remote pane goes to the queue or to StopFtp. A local pane, or a remote one with a local zip
// job under way, is stopped directly and its stop button hidden here.
void NDocument::StopBtnAction(NFileBrowser* pane) {
    if (!pane) return;
    const bool remote = pane->Type() == 1 || pane->Type() == 8;
    if (remote && !pane->iLocalZipInProgress) {
        // While the queue's transfers are in front the button offers them to stop.
        NMTM* mtm = NMTM::Shared();
        NBrowserView* tab = pane->BrowserTab();
        if (pane->iProgressState() == 1 && mtm && tab)
            mtm->StopTasks(tab->StopButton(), pane);
        else
            StopFtp(pane);
        return;
    }
    Stop(pane);
    if (NBrowserView* tab = pane->BrowserTab())
        if (tab->StopButton()) tab->StopButton()->hide();
}

// Type 2 asks for the left pane's favourites, any other type for the right one's. The pane's own
// type then decides which menu it is: the application's for local folders, or one built here for
// the connected site. Null means there is nothing to offer.
QMenu* NDocument::GetFavoritesMenuFor(int type) {
    NFileBrowser* pane = type == 2 ? iLBrws : iRBrws;
    if (!pane) return nullptr;
    QMenu* menu = nullptr;
    if (pane->Type() == 2) {
        menu = NMain::Shared() ? NMain::Shared()->FavoritesMenuFor(type == 2) : nullptr;
    } else if (pane->Type() == 1) {
        CFtpClient* client = pane->Client();
        const CServerInfo* site = pane->ConnectInfo();
        if ((client && client->GetClientType() == kClientYouTube) || !site) return nullptr;
        menu = new QMenu(iWC);
        // The title is not just a label: ABChosen takes the prefix "FVRe" as the sign of a remote
        // favourite. Changing it would send these items down the wrong path.
        menu->setTitle(type == 2 ? QStringLiteral("FVReL") : QStringLiteral("FVReR"));
        if (!NFavorites::GetRemoteFavorList(menu, NServerNode::URIOfABObject(site->GetABObject()), false)) {
            delete menu;
            return nullptr;
        }
    }
    if (!menu) return nullptr;
    QPointer<NFileBrowser> target(pane);
    connect(menu, &QMenu::triggered, this, [this, target](QAction* item) { ABChosen(item, target); });
    return menu;
}

// Types 2 and 7 are the favourites menus, 3 and 8 the site menus of the left and right pane, 20
// and 21 their batch forms. Any other type gives null.
QMenu* NDocument::GetMenuFor(int type) {
    if (type == 2 || type == 7) return GetFavoritesMenuFor(type);
    if (type != 3 && type != 8 && type != 20 && type != 21) return nullptr;
    NFileBrowser* pane = type == 3 || type == 20 ? iLBrws : iRBrws;
    auto* menu = new QMenu(iWC);
    menu->setTitle(type == 3 || type == 20 ? QStringLiteral("ABL") : QStringLiteral("ABR"));
    const bool remote = pane && pane->Type() == 1;
    QPointer<NFileBrowser> target(pane);
    // Adds one of the fixed entries. The tag is what ABChosen switches on, so a new tag given here
    // needs a case there.
    auto fixed = [&](const char* key, const char* icon, int tag) {
        QAction* item = menu->addAction(
            NAppHelpUi::ThemeIcon(QString::fromLatin1(icon), QStyle::SP_DriveNetIcon), Text(key));
        NAppHelpUi::SetTag(item, tag);
        connect(item, &QAction::triggered, this, [this, item, target] { ABChosen(item, target); });
        return item;
    };
    if (type == 3 || type == 8) {
        if (remote)
            fixed(MLOC("ADisc"), "network-offline", 2);
        else
            fixed(MLOC("MBtnQCon"), "network-server", 3);
    } else {
        // Batch panes come with batch jobs.
        fixed(MLOC("ADiscBatch"), "network-offline", 5)->setEnabled(false);
    }
    fixed(MLOC("ABook"), "address-book-new", 1);
    menu->addSeparator();
    if (NNewAddrBook* book = NNewAddrBook::Shared())
        book->AddSitesToMenu(menu, [this, target](QAction* item, const QUrl&) { ABChosen(item, target); });
    return menu;
}

void NDocument::FavoriteChosen(QAction* item, NFileBrowser* pane, bool remote) {
    if (remote) {
        // The kind letter, then the path.
        const QString text = item->data().toString();
        // A letter alone carries no path, and without a client there is no server to go to.
        if (text.size() < 2 || !pane->Client()) return;
        const QString path = text.mid(1);
        QString folder = path;
        // "D/pub/files" opens /pub/files with ".." selected. With any other letter the path is a
        // file's: "F/pub/a.txt" opens /pub and selects a.txt.
        if (text.at(0) == QLatin1Char('D')) {
            pane->SetSelectRemoteOn(QStringLiteral(".."));
        } else {
            // How a path is split depends on the server's style. The client's known type is
            // preferred, and the style is guessed from the path only while the client has none.
            const PathType type = pane->Client()->iPathType != kPathGuess ? pane->Client()->iPathType
                                                                          : GDriveExtension::GuessPathType(path);
            folder = GDriveExtension::SuperRemotePathComponent(path, type);
            pane->SetSelectRemoteOn(GDriveExtension::LastRemotePathComponent(path, type));
        }
        bool ok = false;
        // The folder must be put into the server's encoding before it is sent. If that fails, no
        // command is started and the pane stays where it is.
        const QByteArray encoded = EncodeForServer(pane, folder, &ok);
        if (!ok || encoded.isEmpty()) return;
        pane->iUseOfflineBrowsing = true;
        pane->iCwdOnLink = true;
        BeginAsyncCommand(YNMR_CMD_CWD, CommandParameter::Path(XString(encoded.constData())), pane);
        return;
    }
    const QString path = item->data().value<NSpec>().iPath;
    if (path.isEmpty()) return;
    const QFileInfo info(path);
    // For a file the folder around it is opened. A path that no longer exists is not a folder
    // either, so its parent is opened as well.
    RefreshBrowserAndCombo(pane, info.isDir() ? info.absoluteFilePath() : info.absolutePath(), QStringLiteral(".."));
}

// Common end point of the favourites and site menus. Favourites are sent on by title, fixed
// entries by tag, and what remains is taken for a site whose URL is the item's data.
void NDocument::ABChosen(QAction* item, NFileBrowser* pane) {
    if (!item || !pane) return;
    // Favourites menus are told apart by their titles.
    if (const auto* menu = qobject_cast<const QMenu*>(item->parent())) {
        const QString title = menu->title();
        if (title.startsWith(QLatin1String("FVRe")) || title.startsWith(QLatin1String("FV"))) {
            FavoriteChosen(item, pane, title.startsWith(QLatin1String("FVRe")));
            return;
        }
    }
    switch (NAppHelpUi::Tag(item)) {
    case 2:
        Stop(pane);
        return;
    case 3:
        QuickConnectAtBrowser(pane);
        return;
    case 1: {
        // After the menu has gone, so that the tab's pane can give way to the site manager.
        QPointer<NTabs> tabs(pane->iTabs);
        QTimer::singleShot(0, this, [tabs] {
            if (tabs) tabs->ShowAddressBook();
        });
        return;
    }
    case 4:
    case 5:
        return;
    default:
        break;
    }
    NNewAddrBook* book = NNewAddrBook::Shared();
    // Without a book the record stays blank, and the empty address then ends the call before a
    // connection is tried.
    const CServerInfo record =
        book ? book->CServerInfoOfOryginal(book->GetEntryForObjectURL(item->data().toUrl())) : CServerInfo();
    if (record.iAddr.IsEmpty()) return;
    // With Control held the site opens in a new tab; if none can be made, it opens in the given
    // pane.
    if ((QApplication::keyboardModifiers() & Qt::ControlModifier) && pane->iTabs) {
        if (NFileBrowser* made = pane->iTabs->AddTab(item->text(), false, QString())) pane = made;
    }
    OpenSite(record, pane);
}

// The pane must not be null. The site's remote folder is set before the connection starts, so that
// it is in place when the log-in succeeds.
void NDocument::OpenSite(const CServerInfo& record, NFileBrowser* pane) {
    pane->SetChangeDirAfterLogin(record.iRemote.Value());
    ConnectFtpClient(pane, &record, kNewConnection);
}
