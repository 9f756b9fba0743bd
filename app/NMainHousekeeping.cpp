// The housekeeping of every start, once the first windows are open: old transcripts leave the
// cache folder at most every 20 days, on a thread of their own (never a file made during this
// launch: the windows' restored tabs write their transcripts there already), and the offline
// listing cache lets its old listings go.
#include "app/NMain.h"
#include "common/base/NAppHelp.h"
#include "common/prefs/NPrefs.h"
#include "engine/cache/DBOfflineBrowser.h"
#include "engine/core/EngineClock.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <thread>

namespace {

QDateTime EngineNow() {
    return QDateTime::fromSecsSinceEpoch(std::llround(EngineClock::WallTime()), Qt::UTC);
}

// Removes the transcripts of the folder ("trace." and anything after) last changed before
// `launched`; failures are passed over.
void RemoveTranscripts(const QString& folder, const QDateTime& launched) {
    const QFileInfoList entries =
        QDir(folder).entryInfoList({QStringLiteral("trace.*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries)
        if (entry.fileName().startsWith(QLatin1String("trace.")) && entry.lastModified() < launched)
            QFile::remove(entry.absoluteFilePath());
}

} // namespace

void NMain::RemoveOldBDFiles() {
    UserDefaults& defaults = UserDefaults::Standard();
    const QDateTime now = EngineNow();
    const QDateTime last = defaults.Date(QStringLiteral("ClearDate2"));
    // The first start only notes the date.
    if (!last.isValid()) {
        defaults.SetValue(QStringLiteral("ClearDate2"), now);
        return;
    }
    if (last.secsTo(now) <= kTranscriptAge) return;
    const QString folder = NAppHelp::MainCacheFolder();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return;
    // Noted at once: the thread reports nothing back, and a failed removal is not tried again
    // before the next 20 days either.
    defaults.SetValue(QStringLiteral("ClearDate2"), now);
    std::thread(RemoveTranscripts, folder, iLaunchTime).detach();
}

void NMain::FixOfflineIntegrity() {
    NPrefs* prefs = NPrefs::Shared();
    if (!prefs || !prefs->OfflineBrws()) return;
    DBOfflineBrowser cache(false);
    if (cache.Open()) cache.Purge(prefs->CacheLimit());
}
