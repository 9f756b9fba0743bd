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

    // The registered defaults, which answer while no provider is installed.
    static const PrefsProvider& Defaults();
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
