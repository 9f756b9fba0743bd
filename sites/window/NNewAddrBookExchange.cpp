// Export and import of the user's sites, from the Options menu of the site manager.
#include "common/alerts/NQuestion.h"
#include "platform/Localization.h"
#include "platform/NZIP.h"
#include "platform/ObjectStore.h"
#include "sites/NImportAB.h"
#include "sites/NNewAddrBook.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

void NNewAddrBook::OptionsMenuSelected(QAction* item) {
    if (item) ExportImport2(item->property("tag").toInt());
}

void NNewAddrBook::ExportImport2(int tag) {
    if (tag == 1) {
        Export();
    } else if (tag == 2) {
        auto* importer = new NImportAB;
        importer->setParent(this);
        importer->ImportForWindow(iView1());
    }
}

void NNewAddrBook::Export() {
    auto* chooser = new QFileDialog(iView1()->window(), Localization::Text(QStringLiteral(MLOC("ABExportChoose"))),
                                    QDir::homePath());
    chooser->setObjectName(QStringLiteral("ABExportChooser"));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setAcceptMode(QFileDialog::AcceptSave);
    chooser->setFileMode(QFileDialog::AnyFile);
    chooser->setOption(QFileDialog::DontUseNativeDialog);
    chooser->selectFile(QStringLiteral("Morlu FTP Bookmarks"));
    chooser->setWindowModality(Qt::WindowModal);
    connect(chooser, &QFileDialog::fileSelected, this, [this](const QString& path) {
        QTimer::singleShot(0, this, [this, path] {
            if (const QString error = ExportTo(path); !error.isEmpty())
                NQuestion::ShowErrorSheet(error, QStringLiteral(MLOC("ABExportFailed")), iView1());
        });
    });
    chooser->open();
}

QString NNewAddrBook::ExportTo(const QString& path) {
    ObjectStore* store = ManagedObjectContext();
    if (!store) return QStringLiteral("the sites are not open");
    // A failed save is told, and what the file holds is exported.
    if (const QString error = QuickSave(store); !error.isEmpty())
        NQuestion::ShowErrorSheet(error, QStringLiteral(MLOC("ABNotSaved")), iView1());
    // A copy of the store, never its file under a live log; without passwords or the references
    // that name them in this computer's secret store.
    QTemporaryDir folder(QDir::temp().filePath(QStringLiteral("MorluExport-XXXXXX")));
    if (!folder.isValid()) return folder.errorString();
    QString error;
    if (!store->CopyTo(QDir(folder.path()).filePath(QStringLiteral("CloudBookmarks")),
                       {{QStringLiteral("Server"), {QStringLiteral("password"), QStringLiteral("proxyVal")}}}, &error))
        return error;
    if (!NZIP::ZZArchiveBookmarks(folder.path(), path, &error)) return QStringLiteral("%1: %2").arg(path, error);
    return QString();
}
