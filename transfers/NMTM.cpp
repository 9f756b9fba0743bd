#include "transfers/NMTM.h"

#include "common/base/NServiceLog.h"
#include "engine/cache/DBOfflineBrowser.h"
#include "engine/pool/NClientManager.h"
#include "platform/Localization.h"
#include "transfers/NObservedFolders.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace {

NMTM* gShared = nullptr;

} // namespace

NMTM::NMTM() = default;

NMTM::~NMTM() {
    FreeAll();
    delete iWindow;
}

NMTM* NMTM::Shared() {
    return gShared;
}

void NMTM::Init() {
    gShared = this;
    NServiceLog::Created(QStringLiteral("NMTM"));
    iObserved = std::make_unique<NObservedFolders>();
    NServiceLog::Created(QStringLiteral("NObservedFolders"));
    iCache = std::make_unique<DBOfflineBrowser>(false);
    // A cache that cannot be opened leaves the windows without offline listings, nothing more.
    if (!iCache->Open()) iCache.reset();
    NServiceLog::Created(QStringLiteral("DBOfflineBrowser"));
    iPool = std::make_unique<NClientManager>();
    NServiceLog::Created(QStringLiteral("NClientManager"));
}

void NMTM::FreeAll() {
    iPool.reset();
    iCache.reset();
    iObserved.reset();
    if (gShared == this) gShared = nullptr;
}

void NMTM::Show(QObject*) {
    if (!iWindow) {
        iWindow = new QWidget(nullptr, Qt::Window);
        iWindow->setWindowTitle(Localization::Text(QStringLiteral(MLOC("TMTitle"))));
        auto* layout = new QVBoxLayout(iWindow);
        layout->addWidget(new QLabel(Localization::Text(QStringLiteral(MLOC("TMEmpty"))), iWindow));
        iWindow->resize(520, 320);
    }
    iWindow->show();
    iWindow->raise();
}

bool NMTM::IsVisible() const {
    return iWindow && iWindow->isVisible();
}
