#include "engine/core/PrefsAccessors.h"

#include <mutex>

namespace {

// The registered defaults of the settings the engine reads.
class DefaultPrefs final : public PrefsProvider {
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
    // The default text-mode list in its sorted form, as the model keeps it.
    std::string AsText() const override {
        return "as, asm, asp, atom, atomcat, c, cc, cfm, cgi, conf, cpp, css, csv, def, dhtml, dic, dtd, "
               "ecma, "
               "es6, es7, f, f77, f90, for, h, hh, hpp, htm, html, java, jhtml, js, js, json, list, log, m, "
               "md, "
               "mm, opml, p, pas, php, phtml, pl, rb, rss, rt, rtf, rtx, ruby, s, sgm, sgml, sh, shtml, sql, "
               "swift, text, tsv, txt, vbs, vcf, vcs, webapp, wri, xht, xhtml, xml, xsl, xsl, xslt, xspf";
    }
    std::string DefActionFor() const override { return "*.sit *.dmg"; }
    uint32_t TxtCre() const override { return 0x74747874; } // 'ttxt'
    uint32_t TxtTyp() const override { return 0x54455854; } // 'TEXT'
    bool OptTextFiles() const override { return false; }
};

// A plain mutex around the pointer: the standard library's atomic shared_ptr locks in a way the
// thread sanitizer cannot follow, and the critical section is a reference-count increment.
std::mutex gMutex;
std::shared_ptr<const PrefsProvider> gProvider;

std::shared_ptr<const PrefsProvider> Current() {
    std::lock_guard lock(gMutex);
    return gProvider;
}

template <typename Function>
auto Ask(Function function) {
    const std::shared_ptr<const PrefsProvider> provider = Current();
    return function(provider ? *provider : PrefsProvider::Defaults());
}

XString& Fill(XString& out, const std::string& text) {
    out = XString::FromBytes(text.data(), text.size());
    return out;
}

} // namespace

const PrefsProvider& PrefsProvider::Defaults() {
    static const DefaultPrefs defaults;
    return defaults;
}

void InstallPrefsProvider(std::shared_ptr<const PrefsProvider> provider) {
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
