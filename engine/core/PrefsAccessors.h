// The user settings the engine reads, as plain functions callable on any thread.
//
// The engine does not know the preference model: the model installs a provider, and until it
// does (and after it is gone) the functions answer the registered defaults. Each call asks
// afresh, so a change applied on the main thread reaches the next call.
#pragma once

#include "engine/text/XString.h"

#include <cstdint>
#include <memory>
#include <string>

class PrefsProvider {
public:
    virtual ~PrefsProvider() = default;

    // Every function is called on worker threads, concurrently with the model's changes.
    virtual bool ShowHidden() const = 0;
    virtual bool ShowAlias() const = 0;
    virtual bool ResolveLinks() const = 0;
    virtual bool DefPerm() const = 0;
    virtual bool PresDate() const = 0;
    virtual bool PreCalcSize() const = 0;
    virtual bool MakeDefAct() const = 0;
    virtual bool ForceAscii() const = 0;
    virtual int32_t ConnRetry() const = 0;
    virtual int32_t ConnRetryDelay() const = 0;
    virtual bool FollowLinks() const = 0;
    virtual bool LocalLinks() const = 0;
    virtual bool DSStore() const = 0;
    virtual bool LinkErrors() const = 0;
    virtual int32_t LineEnd() const = 0;
    // UTF-8.
    virtual std::string AsText() const = 0;
    virtual std::string DefActionFor() const = 0;
    virtual uint32_t TxtCre() const = 0;
    virtual uint32_t TxtTyp() const = 0;
    virtual bool OptTextFiles() const = 0;
    // Limits of one remote listing: entries and bytes read. A server decides how long a listing
    // is; past either limit the listing ends with an error instead of filling the memory. A
    // provider without settings of its own answers the defaults (0 or less does too).
    virtual int64_t ListingMaxEntries() const { return kListingMaxEntries; }
    virtual int64_t ListingMaxBytes() const { return kListingMaxBytes; }
    // Limit of the requests one listing or walk takes, where a service hands it out in pages
    // (S3): a server that answers pages of one key each would otherwise keep it going for
    // millions of requests.
    virtual int64_t ListingMaxPages() const { return kListingMaxPages; }

    // Generous: a listing of four million entries takes about a gigabyte.
    static constexpr int64_t kListingMaxEntries = 4'000'000;
    static constexpr int64_t kListingMaxBytes = int64_t(512) << 20;
    // Ten million keys in pages of the service's thousand.
    static constexpr int64_t kListingMaxPages = 10'000;

    // The registered defaults, which answer while no provider is installed.
    static const PrefsProvider& Defaults();
};

// The registered defaults; a base for providers that change only some settings.
class PrefsDefaults : public PrefsProvider {
public:
    bool ShowHidden() const override { return true; }
    bool ShowAlias() const override { return true; }
    bool ResolveLinks() const override { return false; }
    bool DefPerm() const override { return false; }
    bool PresDate() const override { return true; }
    bool PreCalcSize() const override { return true; }
    bool MakeDefAct() const override { return false; }
    bool ForceAscii() const override { return false; }
    int32_t ConnRetry() const override { return 3; }
    int32_t ConnRetryDelay() const override { return 20; }
    bool FollowLinks() const override { return false; }
    bool LocalLinks() const override { return true; }
    bool DSStore() const override { return true; }
    bool LinkErrors() const override { return false; }
    int32_t LineEnd() const override { return 2; }
    std::string AsText() const override;
    std::string DefActionFor() const override { return "*.sit *.dmg"; }
    uint32_t TxtCre() const override { return 0x74747874; } // 'ttxt'
    uint32_t TxtTyp() const override { return 0x54455854; } // 'TEXT'
    bool OptTextFiles() const override { return false; }
};

// Installs the provider the accessors ask from now on; null puts the defaults back. A call
// already running keeps the provider it started with alive until it returns.
void InstallPrefsProvider(std::shared_ptr<const PrefsProvider> provider);

bool PrefsShowHidden();
// The same value, for the folder-upload walk.
bool PrefsShowHiddenForUpload();
bool PrefsShowAlias();
bool PrefsResolveLinks();
bool PrefsDefPerm();
// Always false: listing parsers cut the link target from the names of symbolic links.
bool PrefsKeepLinkTargetInName();
bool PrefsPresDate();
bool PrefsPreCalcSize();
bool PrefsMakeDefAct();
bool PrefsForceAscii();
int32_t PrefsConnRetry();
int32_t PrefsConnRetryDelay();
bool PrefsFollowLinks();
bool PrefsLocalLinks();
bool PrefsDSStore();
bool PrefsLinkErrors();
// True when the line-end setting is 2 (LF).
bool PrefsUnixLineEnds();
// The whole list in UTF-8, written into the caller's string, which is returned.
XString& PrefsTextExtensions(XString& out);
XString& PrefsDefActionFor(XString& out);
uint32_t PrefsTxtCre();
uint32_t PrefsTxtTyp();
bool PrefsOptTextFiles();
// At least 1; a setting of 0 or less gives the default.
int64_t PrefsListingMaxEntries();
int64_t PrefsListingMaxBytes();
int64_t PrefsListingMaxPages();
