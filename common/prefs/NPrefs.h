// The preference model: the one object every part of the program asks for settings.
//
// Settings live in two layers of the user defaults: top-level keys with registered defaults, and
// the dictionary "Prefs" (with "Synchro", "SrvListOpt" and "MainWnd") that the model reads into
// its members at start, serves from memory, and writes back with Save() (at quit and when the
// preferences window closes). The engine reads its settings through the accessor functions,
// which the model serves from a snapshot it keeps current.
//
// Secrets ("PxPass", and "AnonPass" when it is not the built-in address) live in the secret store;
// the dictionary keeps only a reference to them. The store is asked without waiting: at start the
// members hold their defaults until it answers, and a secret set while the program runs goes into
// it at once. A secret the store does not take is never written to the dictionary in any form: it
// is kept for the session only, and the user is told through the notice handler.
//
// Everything here runs on the main thread.
#pragma once

#include "common/prefs/NPrefsEngineProvider.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class SecretStore;
class UserDefaults;

class NPrefs {
public:
    // Makes the process-wide model. Secrets go to the secret store, which must outlive the model;
    // without one they are kept for the session only.
    explicit NPrefs(UserDefaults& defaults, SecretStore* secrets = nullptr);
    // Writes the dictionaries back.
    ~NPrefs();
    NPrefs(const NPrefs&) = delete;
    NPrefs& operator=(const NPrefs&) = delete;

    // The process-wide model, or null before it exists.
    static NPrefs* Shared();

    // The 76 registered top-level defaults.
    static QVariantMap RegisteredDefaults();
    static void RegisterDefaults(UserDefaults& defaults);

    // Writes "Prefs", "MainWnd" and "Synchro" back and the user defaults to disk.
    void Save();

    // The account names under which the secret store keeps the dictionary's secrets.
    static QString SecretAccount(const QString& key);

    // Something the user must know about a secret of the preferences.
    struct SecretNotice {
        enum class Kind {
            NotStored, // the secret store did not take the secret: it is kept for this session only
            NotRead,   // the secret store did not give it: it is unset this session and stays stored
        };
        Kind kind = Kind::NotStored;
        QString key;     // "PxPass" or "AnonPass"
        QString message; // the text for the user
        QString error;   // the secret store's reason
    };
    // The window that shows the notices sets this; notices that came before are handed to it at
    // once, in order.
    void SetSecretNoticeHandler(std::function<void(const SecretNotice&)> handler);
    // True while the secret store owes the model an answer.
    bool SecretsBusy() const { return busy_ > 0; }
    // Runs the call once the secret store owes the model nothing more (at once when it owes
    // nothing), so that a quit can wait for a secret just set without blocking.
    void WhenSecretsSettled(std::function<void()> call);
    // The anonymous-login password used when none is set.
    static QString DefaultAnonPass();

    // --- Getters that read the user defaults ------------------------------------------------
    bool FolderFirst() const;
    bool ShowAlias() const;
    bool ShowHidden() const;
    bool ShowPer() const { return ShowHidden(); }
    bool CaseComp() const;
    bool Alternating() const;
    bool SideBarDisc() const;
    bool SideBarFavor() const;
    bool TlmxFavor() const;
    // 1 when "saveConn" is on (reopen the last windows), else 2.
    int32_t OnStartup() const;
    // The file named by "ringToneName" in the application's "RingTone" data folder, or a null string.
    static QString RingToneName();

    // --- Settings with fixed values -----------------------------------------------------------
    bool PreCalcSize() const { return true; }
    bool EnableSD() const { return true; }
    bool MoveToTrash() const { return true; }
    bool DownDefFolder() const { return true; }
    bool LeoSelect() const { return true; }
    bool OptTextFiles() const { return false; }
    bool SetTxt() const { return false; }
    bool MakeDefAct() const { return false; }
    bool RemoveDoneFromTM() const { return false; }
    bool SegmentsInTM() const { return false; }
    bool AutoClose() const { return false; }
    bool ShowQuick() const { return false; }
    bool CtCAllow() const { return false; }
    bool PAB() const { return false; }
    QUrl TMUploadServer() const { return QUrl(); }
    int32_t ToolSelect() const { return 1; }
    int32_t StartWith() const { return 2; }
    int32_t LineEnd() const { return 2; }
    int32_t ConnRetry() const { return 3; }
    int32_t ConnRetryDelay() const { return 20; }
    int32_t MaxNumOfAutoTransfer() const { return 5; }
    int32_t SplitLeftView() const { return -2; }

    // --- Computed getters -------------------------------------------------------------------
    // Null when no editor is set.
    QString Editor() const;
    // The stored folder when it exists; otherwise Downloads (when it exists), else the Desktop
    // folder, else null; the replacement is kept and written back.
    QString DefDownPath();
    QFont LBrwsFont() const;
    QFont RBrwsFont() const;
    // Stored values outside 0 to 2 are given as 1.
    void SynchroCombosSL(int32_t* combo1, int32_t* combo2, int32_t* combo3, int32_t* combo4) const;
    void SynchroCombosSR(int32_t* combo1, int32_t* combo2, int32_t* combo3, int32_t* combo4) const;
    void SynchroCombosM(int32_t* combo1, int32_t* combo2, int32_t* combo3, int32_t* combo4) const;
    // True while any of the bits is set: the tip has not been shown yet.
    bool ShowDemo(uint64_t bits) const { return (iShowDemo & bits) != 0; }
    void SetDontShowDemo(uint64_t bits) { iShowDemo &= ~bits; }
    void GetProxy(QString* host, QString* user, QString* pass, int32_t* method) const;
    // Rebuilds the eight pane colours for the appearance.
    void ThemeHasChanged(bool dark);
    void SortAsText();

    // --- Plain getters ----------------------------------------------------------------------
    bool V3Started() const { return iV3Started; }
    bool TMUploadAgain() const { return iTMUploadAgain; }
    bool FullSynchro() const { return iFullSynchro; }
    bool SynchroBrowsing() const { return iSynchroBrowsing; }
    int64_t MinSegmentSize() const { return iMinSegmentSize; }
    int32_t ConnMode() const { return iConnMode; }
    int32_t PABPort() const { return iPABPort; }
    int32_t CtCPort() const { return iCtCPort; }
    int32_t CtC1Port() const { return iCtC1Port; }
    bool IgnoreDate() const { return iIgnoreDate; }
    bool SubDirs() const { return iSubDirs; }
    bool BeepWhenDone() const { return iBeepWhenDone; }
    bool QuitOnLast() const { return iQuitOnLast; }
    bool CopyConf() const { return iCopyConf; }
    bool FollowLinks() const { return iFollowLinks; }
    bool LocalLinks() const { return iLocalLinks; }
    bool Col2() const { return iCol2; }
    bool Col3() const { return iCol3; }
    bool Col3Date() const { return iCol3Date; }
    bool Col3Time() const { return iCol3Time; }
    bool Seconds() const { return iSeconds; }
    bool Col4() const { return iCol4; }
    bool Col5() const { return iCol5; }
    bool Col6() const { return iCol6; }
    bool Col2R() const { return iCol2R; }
    bool Col3R() const { return iCol3R; }
    bool Col3DateR() const { return iCol3DateR; }
    bool Col3TimeR() const { return iCol3TimeR; }
    bool SecondsR() const { return iSecondsR; }
    bool Col4R() const { return iCol4R; }
    bool Col5R() const { return iCol5R; }
    bool Col6R() const { return iCol6R; }
    bool CFU() const { return iCFU; }
    bool ABAdvanced() const { return iABAdvanced; }
    bool SortAB() const { return iSortAB; }
    bool ABCDOpen() const { return iABCDOpen; }
    bool FavorPrefStatic() const { return iFavorPrefStatic; }
    bool TMSOT() const { return iTMSOT; }
    bool TMAuto() const { return iTMAuto; }
    bool TMCron() const { return iTMCron; }
    QString LBrwsFontName() const { return iLBrwsFontName; }
    QString RBrwsFontName() const { return iRBrwsFontName; }
    float LBrwsFontSize() const { return iLBrwsFontSize; }
    float RBrwsFontSize() const { return iRBrwsFontSize; }
    QString LastSel() const { return iLastSel; }
    QString TMUploadPath() const { return iTMUploadPath; }
    QString CurrDirSpecL() const { return iCurrDirSpecL; }
    QString CurrDirSpecR() const { return iCurrDirSpecR; }
    int64_t DblClickFile() const { return iDblClickFile; }
    int64_t DblClickRFile() const { return iDblClickRFile; }
    QColor LocalTColor() const { return iLocalTColor; }
    QColor LocalBColor() const { return iLocalBColor; }
    QColor RemoteTColor() const { return iRemoteTColor; }
    QColor RemoteBColor() const { return iRemoteBColor; }
    QColor HiddenColor() const { return iHiddenColor; }
    QColor LinkColor() const { return iLinkColor; }
    QColor ZipColor() const { return iZipColor; }
    QColor PackedColor() const { return iPackedColor; }
    // The sorted text-mode extension list.
    QString AsText() const { return iAsText; }
    QString LeftStr() const { return iLeftStr; }
    QString AnonPass() const { return iAnonPass; }
    QString DefActionFor() const { return iDefActionFor; }
    QString ABDefItem() const { return iABDefItem; }
    QString LinkingStr() const { return iLinkingStr; }
    int32_t SynchroType() const { return iSynchroType; }
    bool PresDate() const { return iPresDate; }
    bool DefPerm() const { return iDefPerm; }
    bool OfflineBrws() const { return iOfflineBrws; }
    bool CacheLimit() const { return iCacheLimit; }
    bool ResolveLinks() const { return iResolveLinks; }
    bool ForceAscii() const { return iForceAscii; }
    bool QOWCheck() const { return iQOWCheck; }
    bool AltSound() const { return iAltSound; }
    bool AutoMacB() const { return iAutoMacB; }
    bool DSStore() const { return iDSStore; }
    bool PathTabName() const { return iPathTabName; }
    bool MacNewsAdded() const { return iMacNewsAdded; }
    uint32_t TxtCre() const { return iTxtCre; }
    uint32_t TxtTyp() const { return iTxtTyp; }
    bool Ssl() const { return iSsl; }
    bool Chroot() const { return iChroot; }
    bool ExtSorted() const { return iExtSorted; }
    QString IP() const { return iIP; }
    QString HomeDir() const { return iHomeDir; }
    QString CtCUser() const { return iCtCUser; }
    QString CtCPass() const { return iCtCPass; }
    QString LastSelAB() const { return iLastSelAB; }
    QString Sound() const { return iSound; }
    bool DontShowCtCDesc() const { return iDontShowCtCDesc; }
    int32_t Refresh() const { return iRefresh; }
    int32_t LastTab() const { return iLastTab; }
    int64_t iPicturePreview() const { return iPicturePreview_; }
    int64_t iColorTags() const { return iColorTags_; }

    // --- Setters ------------------------------------------------------------------------------
    // Those that change what panes show add change bits to Refresh() when the value differs.
    void SetShowHidden(bool value);
    void SetShowPer(bool value) { SetShowHidden(value); }
    void SetSynchroBrowsing(bool value);
    void SetAsText(const QString& list);
    void SetProxy(const QString& host, const QString& user, const QString& pass, int32_t method);
    void SetSynchroCombosSL(int32_t combo1, int32_t combo2, int32_t combo3, int32_t combo4);
    void SetSynchroCombosSR(int32_t combo1, int32_t combo2, int32_t combo3, int32_t combo4);
    void SetSynchroCombosM(int32_t combo1, int32_t combo2, int32_t combo3, int32_t combo4);
    void SetLineEnd(int32_t) {}
    void SetLocalBColor(const QColor& color);
    void SetZipColor(const QColor& color);
    void SetPackedColor(const QColor& color);
    void SetHiddenColor(const QColor& color);
    void SetLinkColor(const QColor& color);
    void SetRemoteBColor(const QColor& color);
    void SetResolveLinks(bool value);
    void SetCol2(bool value) { SetBit(iCol2, value, 0x4); }
    void SetCol3(bool value) { SetBit(iCol3, value, 0x4); }
    void SetCol4(bool value) { SetBit(iCol4, value, 0x4); }
    void SetCol5(bool value) { SetBit(iCol5, value, 0x4); }
    void SetCol6(bool value) { SetBit(iCol6, value, 0x4); }
    void SetCol3Date(bool value) { SetBit(iCol3Date, value, 0x4); }
    void SetCol3Time(bool value) { SetBit(iCol3Time, value, 0x4); }
    void SetSeconds(bool value) { SetBit(iSeconds, value, 0x4); }
    void SetCol2R(bool value) { SetBit(iCol2R, value, 0x8); }
    void SetCol3R(bool value) { SetBit(iCol3R, value, 0x8); }
    void SetCol4R(bool value) { SetBit(iCol4R, value, 0x8); }
    void SetCol5R(bool value) { SetBit(iCol5R, value, 0x8); }
    void SetCol6R(bool value) { SetBit(iCol6R, value, 0x8); }
    void SetCol3DateR(bool value) { SetBit(iCol3DateR, value, 0x8); }
    void SetCol3TimeR(bool value) { SetBit(iCol3TimeR, value, 0x8); }
    void SetSecondsR(bool value) { SetBit(iSecondsR, value, 0x8); }
    void SetEditor(const QString& path);
    // Name, size and text colour of the local (0x201) and remote (0x402) panes.
    void SetLBrwsFont(const QString& name, float size, const QColor& color);
    void SetRBrwsFont(const QString& name, float size, const QColor& color);
    void SetCtCAllow(bool value) { SetBit(iCtCAllow, value, 0x800); }
    void SetRefresh(int32_t bits) { iRefresh = bits; }
    void SetLastTab(int32_t tab) { iLastTab = tab; }
    void setIPicturePreview(int64_t value) { iPicturePreview_ = value; }
    void setIColorTags(int64_t value) { iColorTags_ = value; }

    void SetPresDate(bool value);
    void SetDefPerm(bool value);
    void SetForceAscii(bool value);
    void SetFollowLinks(bool value);
    void SetLocalLinks(bool value);
    void SetDSStore(bool value);
    void SetTxtCre(uint32_t code);
    void SetTxtTyp(uint32_t code);
    void SetDefActionFor(const QString& patterns);

    void SetV3Started(bool value) { iV3Started = value; }
    void SetTMUploadAgain(bool value) { iTMUploadAgain = value; }
    void SetFullSynchro(bool value) { iFullSynchro = value; }
    void SetStartWith(int32_t value) { iStartWith = value; }
    void SetMinSegmentSize(int64_t value) { iMinSegmentSize = value; }
    void SetConnMode(int32_t value) { iConnMode = value; }
    void SetMaxNumOfAutoTransfer(int32_t value) { iMaxNumOfAutoTransfer = value; }
    void SetSplitLeftView(int32_t value) { iSplitLeftView = value; }
    void SetPABPort(int32_t value) { iPABPort = value; }
    void SetCtCPort(int32_t value) { iCtCPort = value; }
    void SetCtC1Port(int32_t value) { iCtC1Port = value; }
    void SetIgnoreDate(bool value) { iIgnoreDate = value; }
    void SetSubDirs(bool value) { iSubDirs = value; }
    void SetBeepWhenDone(bool value) { iBeepWhenDone = value; }
    void SetQuitOnLast(bool value) { iQuitOnLast = value; }
    void SetMoveToTrash(bool value) { iMoveToTrash = value; }
    void SetCopyConf(bool value) { iCopyConf = value; }
    void SetShowQuick(bool value) { iShowQuick = value; }
    void SetCFU(bool value) { iCFU = value; }
    void SetABAdvanced(bool value) { iABAdvanced = value; }
    void SetSortAB(bool value) { iSortAB = value; }
    void SetABCDOpen(bool value) { iABCDOpen = value; }
    void SetFavorPrefStatic(bool value) { iFavorPrefStatic = value; }
    void SetMakeDefAct(bool value) { iMakeDefAct = value; }
    void SetRemoveDoneFromTM(bool value) { iRemoveDoneFromTM = value; }
    void SetTMSOT(bool value) { iTMSOT = value; }
    void SetTMAuto(bool value) { iTMAuto = value; }
    void SetTMCron(bool value) { iTMCron = value; }
    void SetDownDefFolder(bool value) { iDownDefFolder = value; }
    void SetAutoClose(bool value) { iAutoClose = value; }
    void SetLastSel(const QString& value) { iLastSel = value; }
    void SetTMUploadPath(const QString& value) { iTMUploadPath = value; }
    void SetTMUploadServer(const QUrl& url) { iTMUploadServer = url; }
    void SetCurrDirSpecL(const QString& value) { iCurrDirSpecL = value; }
    void SetCurrDirSpecR(const QString& value) { iCurrDirSpecR = value; }
    void SetDblClickFile(int64_t value) { iDblClickFile = value; }
    void SetDblClickRFile(int64_t value) { iDblClickRFile = value; }
    void SetAnonPass(const QString& value);
    void SetDefDownPath(const QString& value) { iDefDownPath = value; }
    void SetSynchroType(int32_t value) { iSynchroType = value; }
    void SetConnRetry(int32_t value) { iConnRetry = value; }
    void SetConnRetryDelay(int32_t value) { iConnRetryDelay = value; }
    void SetSetTxt(bool value) { iSetTxt = value; }
    void SetOfflineBrws(bool value) { iOfflineBrws = value; }
    void SetOptTextFiles(bool value) { iOptTextFiles = value; }
    void SetCacheLimit(bool value) { iCacheLimit = value; }
    void SetEnableSD(bool value) { iEnableSD = value; }
    void SetQOWCheck(bool value) { iQOWCheck = value; }
    void SetAltSound(bool value) { iAltSound = value; }
    void SetAutoMacB(bool value) { iAutoMacB = value; }
    void SetPathTabName(bool value) { iPathTabName = value; }
    void SetSegmentsInTM(bool value) { iSegmentsInTM = value; }
    void SetMacNewsAdded(bool value) { iMacNewsAdded = value; }
    void SetLeoSelect(bool value) { iLeoSelect = value; }
    void SetToolSelect(int32_t value) { iToolSelect = value; }
    void SetOnStartup(int32_t value) { iOnStartup = value; }
    void SetSsl(bool value) { iSsl = value; }
    void SetChroot(bool value) { iChroot = value; }
    void SetIP(const QString& value) { iIP = value; }
    void SetHomeDir(const QString& value) { iHomeDir = value; }
    void SetCtCUser(const QString& value) { iCtCUser = value; }
    void SetCtCPass(const QString& value) { iCtCPass = value; }
    void SetLastSelAB(const QString& value) { iLastSelAB = value; }
    void SetSound(const QString& value) { iSound = value; }
    void SetDontShowCtCDesc(bool value) { iDontShowCtCDesc = value; }

private:
    struct BoolKey;
    struct IntKey;
    struct StringKey;
    static const BoolKey* BoolKeys(size_t* count);
    static const IntKey* IntKeys(size_t* count);
    static const StringKey* StringKeys(size_t* count);

    // Where the value of a secret member is kept, which decides what the dictionary holds for it.
    enum class SecretPlace {
        Dictionary,  // a value the dictionary holds itself: none, or the built-in address
        Reading,     // in the secret store, which has not answered yet; the member holds the default
        Unread,      // in the secret store, which did not give it; the member holds the default
        Writing,     // on its way into the secret store
        Store,       // in the secret store
        SessionOnly, // the secret store did not take it: in memory only
    };
    struct SecretState {
        SecretState(const QString& k, QString NPrefs::*m, const QString& d, bool s)
            : key(k), member(m), def(d), scrambled(s) {}
        QString key;
        QString NPrefs::*member;
        QString def;
        bool scrambled; // the dictionary holds a value of its own scrambled, else only ""
        SecretPlace place = SecretPlace::Dictionary;
        QString account;    // the secret store's account the dictionary refers to
        quint64 change = 0; // counts the member's changes; answers about an older value are dropped
    };

    void ReadPrefs();
    void ReadSecret(const QVariantMap& prefs, SecretState& state);
    void SetSecret(SecretState& state, const QString& value);
    void WriteSecret(SecretState& state);
    bool KeptInDictionary(const SecretState& state, const QString& value) const;
    QVariant SecretEntry(const SecretState& state) const;
    void Notify(SecretNotice::Kind kind, const SecretState& state, const QString& error);
    void SecretAnswered();
    void SetBit(bool& member, bool value, int32_t bits);
    void SetColor(QColor& member, const QColor& color, int32_t bits);
    void PublishToEngine();

    UserDefaults& defaults_;
    SecretStore* secrets_;
    std::shared_ptr<NPrefsEngineProvider> engine_ = std::make_shared<NPrefsEngineProvider>();
    QObject context_; // owns the connections to the user defaults and the secret store's answers
    SecretState anonPassState_{QStringLiteral("AnonPass"), &NPrefs::iAnonPass, DefaultAnonPass(), true};
    SecretState pxPassState_{QStringLiteral("PxPass"), &NPrefs::iPxPass, QString(), false};
    int busy_ = 0; // answers the secret store owes
    std::function<void(const SecretNotice&)> noticeHandler_;
    std::vector<SecretNotice> notices_; // those that came before the handler
    std::vector<std::function<void()>> whenSettled_;

    bool iV3Started = false, iAutoClose = true, iFullSynchro = false, iTMUploadAgain = true,
         iDownDefFolder = true, iSynchroBrowsing = false;
    int32_t iStartWith = 2;
    int64_t iMinSegmentSize = 100 * 524288;
    int32_t iConnMode = 2, iMaxNumOfAutoTransfer = 6, iSplitLeftView = 0, iPABPort = 3823, iCtCPort = 3822,
            iCtC1Port = 0;
    bool iIgnoreDate = true, iSubDirs = true, iBeepWhenDone = true, iQuitOnLast = false, iMoveToTrash = true,
         iCopyConf = false, iFollowLinks = false, iLocalLinks = true, iShowQuick = false;
    bool iCol2 = true, iCol3 = true, iCol3Date = true, iCol3Time = true, iSeconds = false, iCol4 = false,
         iCol5 = false, iCol6 = false;
    bool iCol2R = true, iCol3R = false, iCol3DateR = false, iCol3TimeR = false, iSecondsR = false,
         iCol4R = false, iCol5R = false, iCol6R = false;
    bool iCFU = true, iABAdvanced = false, iSortAB = false, iABCDOpen = false, iFavorPrefStatic = false,
         iMakeDefAct = false, iRemoveDoneFromTM = true, iTMSOT = false, iTMAuto = false, iTMCron = true;
    QString iLBrwsFontName, iRBrwsFontName, iLastSel, iTMUploadPath;
    QUrl iTMUploadServer;
    float iLBrwsFontSize = 12, iRBrwsFontSize = 12;
    QString iCurrDirSpecL, iCurrDirSpecR;
    int64_t iDblClickFile = 2, iDblClickRFile = 2;
    QColor iLocalTColor, iLocalBColor, iRemoteTColor, iRemoteBColor, iHiddenColor, iLinkColor, iZipColor,
        iPackedColor;
    QString iAsText, iLeftStr, iAnonPass, iEditor, iDefActionFor, iABDefItem, iDefDownPath, iLinkingStr,
        iPxHost, iPxUser, iPxPass;
    int32_t iPxMethod = 1;
    int32_t iSynchroCombo1SL = 1, iSynchroCombo2SL = 1, iSynchroCombo3SL = 0, iSynchroCombo4SL = 0;
    int32_t iSynchroCombo1SR = 0, iSynchroCombo2SR = 0, iSynchroCombo3SR = 1, iSynchroCombo4SR = 1;
    int32_t iSynchroCombo1M = 1, iSynchroCombo2M = 1, iSynchroCombo3M = 1, iSynchroCombo4M = 1;
    int32_t iSynchroType = 1, iConnRetry = 30, iConnRetryDelay = 15;
    bool iPresDate = true, iDefPerm = false, iSetTxt = false, iOfflineBrws = true, iOptTextFiles = false,
         iCacheLimit = true, iResolveLinks = false, iEnableSD = true, iForceAscii = false, iQOWCheck = true,
         iAltSound = false, iAutoMacB = true, iDSStore = true, iPathTabName = false, iSegmentsInTM = false,
         iMacNewsAdded = false, iLeoSelect = true;
    uint32_t iTxtCre = 0x74747874, iTxtTyp = 0x54455854;
    uint64_t iShowDemo = 0xFFFFFFFF;
    int32_t iToolSelect = 0, iOnStartup = 2;
    bool iSsl = false, iChroot = false, iCtCAllow = false, iExtSorted = false;
    QString iIP, iHomeDir, iCtCUser, iCtCPass, iLastSelAB, iSound;
    bool iDontShowCtCDesc = false;
    int32_t iRefresh = 0, iLastTab = -1;
    int64_t iPicturePreview_ = 0, iColorTags_ = 0;
};
