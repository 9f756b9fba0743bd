/*
 * Answers each preference question from the provider installed at that moment, or from built-in
 * defaults when there is none. The accessors pass a small function to Ask, which takes a counted
 * reference under the mutex and then calls the provider with the mutex released. Nothing is
 * cached, so two accessor calls in a row may be answered by different providers. Text results are
 * copied into the caller's XString, and the listing limits are checked before they are returned.
 */
#include "engine/core/PrefsAccessors.h"

#include <mutex>

namespace {

// A plain mutex around the pointer: the standard library's atomic shared_ptr locks in a way the
// thread sanitizer cannot follow, and the critical section is a reference-count increment.
std::mutex gMutex;
// Null until the first install, and again after a null one; Ask then uses the defaults.
std::shared_ptr<const PrefsProvider> gProvider;

std::shared_ptr<const PrefsProvider> Current() {
    std::lock_guard lock(gMutex);
    return gProvider;
}

template <typename Function>
auto Ask(Function function) {
    // This local reference keeps the provider alive until the function returns, even if another
    // thread installs a new one meanwhile.
    const std::shared_ptr<const PrefsProvider> provider = Current();
    // Both branches are const references, so the provider is not copied and its virtual calls
    // reach the real class. The plain auto return type hands results back by value, so none refers
    // into a provider that may be gone.
    return function(provider ? *provider : PrefsProvider::Defaults());
}

// The length is passed along, so the copy does not depend on a terminating zero. Returning the
// argument lets callers use the filled string in the same expression.
XString& Fill(XString& out, const std::string& text) {
    out = XString::FromBytes(text.data(), text.size());
    return out;
}

} // namespace

// The default text-mode list in its sorted form, as the model keeps it.
std::string PrefsDefaults::AsText() const {
    return "as, asm, asp, atom, atomcat, c, cc, cfm, cgi, conf, cpp, css, csv, def, dhtml, dic, dtd, "
           "ecma, "
           "es6, es7, f, f77, f90, for, h, hh, hpp, htm, html, java, jhtml, js, js, json, list, log, m, "
           "md, "
           "mm, opml, p, pas, php, phtml, pl, rb, rss, rt, rtf, rtx, ruby, s, sgm, sgml, sh, shtml, sql, "
           "swift, text, tsv, txt, vbs, vcf, vcs, webapp, wri, xht, xhtml, xml, xsl, xsl, xslt, xspf";
}

const PrefsProvider& PrefsProvider::Defaults() {
    static const PrefsDefaults defaults;
    return defaults;
}

void InstallPrefsProvider(std::shared_ptr<const PrefsProvider> provider) {
    // Declared before the locked block so that it outlives the lock. A provider's destructor that
    // read a preference while gMutex was held would lock the same non-recursive mutex twice.
    std::shared_ptr<const PrefsProvider> previous;
    {
        std::lock_guard lock(gMutex);
        previous = std::move(gProvider);
        gProvider = std::move(provider);
    }
    // The previous provider goes here, outside the lock, unless a call still holds it.
}

bool PrefsShowHidden() {
    return Ask([](const PrefsProvider& p) { return p.ShowHidden(); });
}
// Reads the same setting as PrefsShowHidden; uploads have no separate one.
bool PrefsShowHiddenForUpload() {
    return Ask([](const PrefsProvider& p) { return p.ShowHidden(); });
}
bool PrefsShowAlias() {
    return Ask([](const PrefsProvider& p) { return p.ShowAlias(); });
}
bool PrefsResolveLinks() {
    return Ask([](const PrefsProvider& p) { return p.ResolveLinks(); });
}
bool PrefsDefPerm() {
    return Ask([](const PrefsProvider& p) { return p.DefPerm(); });
}
// A constant: no provider is asked, so installing one cannot change it.
bool PrefsKeepLinkTargetInName() {
    return false;
}
bool PrefsPresDate() {
    return Ask([](const PrefsProvider& p) { return p.PresDate(); });
}
bool PrefsPreCalcSize() {
    return Ask([](const PrefsProvider& p) { return p.PreCalcSize(); });
}
bool PrefsMakeDefAct() {
    return Ask([](const PrefsProvider& p) { return p.MakeDefAct(); });
}
bool PrefsForceAscii() {
    return Ask([](const PrefsProvider& p) { return p.ForceAscii(); });
}
int32_t PrefsConnRetry() {
    return Ask([](const PrefsProvider& p) { return p.ConnRetry(); });
}
int32_t PrefsConnRetryDelay() {
    return Ask([](const PrefsProvider& p) { return p.ConnRetryDelay(); });
}
bool PrefsFollowLinks() {
    return Ask([](const PrefsProvider& p) { return p.FollowLinks(); });
}
bool PrefsLocalLinks() {
    return Ask([](const PrefsProvider& p) { return p.LocalLinks(); });
}
bool PrefsDSStore() {
    return Ask([](const PrefsProvider& p) { return p.DSStore(); });
}
bool PrefsLinkErrors() {
    return Ask([](const PrefsProvider& p) { return p.LinkErrors(); });
}
// Only the value 2 of LineEnd counts as Unix line ends; every other value gives false.
bool PrefsUnixLineEnds() {
    return Ask([](const PrefsProvider& p) { return p.LineEnd() == 2; });
}
XString& PrefsTextExtensions(XString& out) {
    return Fill(out, Ask([](const PrefsProvider& p) { return p.AsText(); }));
}
XString& PrefsDefActionFor(XString& out) {
    return Fill(out, Ask([](const PrefsProvider& p) { return p.DefActionFor(); }));
}
uint32_t PrefsTxtCre() {
    return Ask([](const PrefsProvider& p) { return p.TxtCre(); });
}
uint32_t PrefsTxtTyp() {
    return Ask([](const PrefsProvider& p) { return p.TxtTyp(); });
}
bool PrefsOptTextFiles() {
    return Ask([](const PrefsProvider& p) { return p.OptTextFiles(); });
}
int64_t PrefsListingMaxEntries() {
    const int64_t value = Ask([](const PrefsProvider& p) { return p.ListingMaxEntries(); });
    // Zero or a negative number does not mean unlimited: a provider answering 0 or -1 gets the
    // built-in limit, while 1 is taken as it is. The byte and page limits below follow the same
    // rule.
    return value > 0 ? value : PrefsProvider::kListingMaxEntries;
}
int64_t PrefsListingMaxBytes() {
    const int64_t value = Ask([](const PrefsProvider& p) { return p.ListingMaxBytes(); });
    return value > 0 ? value : PrefsProvider::kListingMaxBytes;
}
int64_t PrefsListingMaxPages() {
    const int64_t value = Ask([](const PrefsProvider& p) { return p.ListingMaxPages(); });
    return value > 0 ? value : PrefsProvider::kListingMaxPages;
}
