// The parameters of one server connection. A value type: the pane, the protocol client, a
// transfer task, an observed folder and an editing record each keep their own copy.
#pragma once

#include "engine/core/PlatformObject.h"
#include "engine/text/CString.h"
#include "engine/text/XString.h"

#include <QVariant>
#include <QVariantMap>
#include <cstdint>

// The firewall or proxy value: method low, and with the automatic method (0xFF) the method
// found last high.
uint16_t MakeProxyMethodValue(uint8_t method, uint8_t extra);

class CServerInfo {
public:
    static constexpr uint8_t kAutomaticProxyMethod = 0xFF;
    static constexpr uint32_t kDefaultEncoding = 0x08000100; // UTF-8
    static constexpr uint16_t kDefaultPermissions = 022;

    // A record with the defaults.
    CServerInfo();
    CServerInfo(const CServerInfo& other) = default;
    CServerInfo& operator=(const CServerInfo& other) = default;
    virtual ~CServerInfo() = default;

    // Every member copied; the store object is shared.
    void InitWithCopy(const CServerInfo& other) { *this = other; }
    void Assign(const CServerInfo& other) { *this = other; }

    // Defaults first, then every entry of the dictionary that is present and of the right
    // form; anything else (no dictionary, another kind of value, a missing key) keeps the
    // default. "listla" and "favorid" are not read, and no store object comes from it.
    void InitWithDictionary(const QVariant& dictionary);

    // The dictionary form: texts of the site's encoding and numbers as little-endian bytes of
    // fixed widths, the account scrambled; the record itself is left as it is.
    // It holds the password ("pass") in the clear, for callers that keep it in memory. Nothing
    // may write it to disk or to the network like that: whoever stores or sends the dictionary
    // removes or replaces "pass" first.
    QVariantMap CreateDictionary() const;

    void SetABObject(PlatformObject object) { iABObject = std::move(object); }
    const PlatformObject& GetABObject() const { return iABObject; }

    // iProxy becomes "host@user:password" (a null part counts as empty).
    bool SetProxy(const char* host, const char* user, const char* password);
    // Splits iProxy: the host is what stands before the first '@', the user runs to the first
    // ':' after it and the password is the rest. False when there is no '@' (nothing set) or no
    // ':' after it (only the host set).
    bool GetProxy(XString& host, XString& user, XString& password) const;
    // The method byte; with the automatic method the method found last goes to `extra`.
    uint8_t GetProxyMethod(uint8_t* extra = nullptr) const;
    void SetProxyMethodValue(uint16_t value) { iFire = value; }

    PlatformObject iABObject; // the site store's id of the site the record came from
    CString iName;
    XString iAddr; // as typed: host, optional port, or a URL form
    XString iUser;
    XString iPass;
    XString iAcct;
    CString iRemote; // remote folder to open
    XString iLocal;  // local folder to show beside the site
    bool iPassive = true;
    uint16_t iFire = 0;
    bool iRemember = false;
    uint32_t iUnicode = kDefaultEncoding; // encoding of names and listings
    bool iPercent = false;                // decode %XX in names
    bool iKeepAlive = false;
    int16_t iKeepSec = 90;
    bool iListLa = false;
    XString iProxy; // host@user:password
    int64_t iIntValue = 0;
    CString iGetFile; // download folder
    CString iIcon;
    int32_t iIndex = 0;
    bool iLocalSet = false;
    int16_t iProtocol = 0;
    bool iSetPerm = false; // set permissions after each upload
    uint16_t iPermVal = kDefaultPermissions;
    CString iShortName;
    bool iProtC = false;
    XString iHttpUrl; // where the site's files are published
    int16_t iOSType = 1;
    // SHA-256 fingerprint of a server certificate the user chose to trust for this site
    // (CertificateTrust); not part of the dictionary form.
    XString iTrustedCert;
    // The user agreed, in this session, that an address without a scheme may go over plain http
    // when no TLS connection could be made (WebDAV); never stored.
    bool iPlainHttpAccepted = false;
};
