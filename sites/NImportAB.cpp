/*
 * Imports sites from a chosen file into the shared address book. OpenStore() places a copy of the
 * store, taken directly or from an archive, in a temporary work folder and opens it read-only;
 * BuildPanel() lists its groups and sites, and the sheet's end code leads to ImportDone(), which
 * copies the choice, saves once and calls Finish(). The container must stay open from OpenStore()
 * until that copying is over, because the lists and the copying both read its objects. The object
 * arranges its own deletion, and its destructor removes the work folder.
 */
#include "sites/NImportAB.h"

#include "common/alerts/NQuestion.h"
#include "common/alerts/NSheetDialog.h"
#include "platform/Localization.h"
#include "platform/NZIP.h"
#include "platform/ObjectStore.h"
#include "sites/NNewAddrBook.h"
#include "sites/store/AddressBookModel.h"
#include "sites/store/NGroupNode.h"
#include "sites/store/NPathNode.h"
#include "sites/store/NServerNode.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// File names looked for in the work folder, the first one preferred. A store file chosen directly
// is copied under the first name, whatever it was called.
const QString kStoreName = QStringLiteral("CloudBookmarks");
const QString kOldStoreName = QStringLiteral("Bookmark");

QString Text(const char* key) {
    return Localization::Text(QString::fromLatin1(key));
}

// What an imported site does not bring along: secrets (a reference would name a secret of this
// computer's store) and the link of a recent entry to a site of another store.
const QStringList kNotCopied{QStringLiteral("password"), QStringLiteral("proxyVal"), QStringLiteral("original")};

} // namespace

NImportAB::NImportAB() {
    setIAutorelease(false);
}

NImportAB::~NImportAB() {
    // The store file lies in the work folder, so it is closed before the folder goes. After
    // Finish() this is a second Close() on the same container.
    if (iContainer) iContainer->Close();
    // The check matters: QDir of an empty string is the current directory, which would then be
    // removed with all its contents.
    if (!iWorkFolder.isEmpty()) QDir(iWorkFolder).removeRecursively();
}

// Returns as soon as the chooser is open; the rest runs from its signals. A dismissed chooser or a
// failed ImportFile() deletes this object, while a successful one leaves that to Finish().
void NImportAB::ImportForWindow(QWidget* window) {
    iMainWindow = window;
    auto* chooser = new QFileDialog(window ? window->window() : nullptr, Text(MLOC("ABImportChoose")),
                                    QDir::homePath());
    chooser->setObjectName(QStringLiteral("ABImportChooser"));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setFileMode(QFileDialog::ExistingFile);
    chooser->setOption(QFileDialog::DontUseNativeDialog);
    chooser->setLabelText(QFileDialog::Accept, Text(MLOC("ABImportOpen")));
    chooser->setWindowModality(Qt::WindowModal);
    connect(chooser, &QFileDialog::fileSelected, this, [this](const QString& path) {
        // After the chooser has gone, so that the panel or an error is the window's only sheet.
        QTimer::singleShot(0, this, [this, path] {
            if (!ImportFile(path)) deleteLater();
        });
    });
    connect(chooser, &QDialog::rejected, this, &QObject::deleteLater);
    chooser->open();
}

// True means that the panel is showing, not that anything was imported. A direct caller has to
// dispose of the object itself when this gives false.
bool NImportAB::ImportFile(const QString& path) {
    QString error;
    if (!OpenStore(&error, path)) {
        NQuestion::ShowErrorSheet(error, QStringLiteral(MLOC("ABImportFailed")), iMainWindow);
        return false;
    }
    BuildPanel();
    ShowWindow();
    return true;
}

// Needs a non-null error, which the failure paths write to. A failure may leave iWorkFolder set;
// the destructor clears it away.
bool NImportAB::OpenStore(QString* error, const QString& path) {
    const QFileInfo file(path);
    // The user knows the file by the name chosen, not by that of the copy read.
    iChosenName = file.fileName();
    if (!file.isFile()) {
        *error = QStringLiteral("%1 is no file").arg(path);
        return false;
    }
    // A file of exactly kMaxImportFile bytes still passes.
    if (file.size() > kMaxImportFile) {
        *error = QStringLiteral("%1 is too large to hold sites (%2 bytes)").arg(path).arg(file.size());
        return false;
    }
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, in.errorString());
        return false;
    }
    // An SQLite database file begins with these six letters. A shorter or empty file gives fewer
    // bytes, does not match and is tried as an archive.
    const QByteArray magic = in.read(6);
    in.close();
    if (magic == "SQLite") {
        // A store file itself: a copy of it (with its log, when one lies beside it) is read, never
        // the file, which may belong to a running program.
        QTemporaryDir folder(QDir::temp().filePath(QStringLiteral("MorluBookmarks-XXXXXX")));
        if (!folder.isValid()) {
            *error = folder.errorString();
            return false;
        }
        // SQLite finds a log by the database's name plus "-wal", so both copies are renamed alike:
        // "My.db" and "My.db-wal" become "CloudBookmarks" and "CloudBookmarks-wal".
        const QString copy = QDir(folder.path()).filePath(kStoreName);
        const QFileInfo log(path + QStringLiteral("-wal"));
        // The log can hold commits that are not yet in the main file, so a log that is too large
        // or cannot be copied refuses the import instead of showing older contents.
        if (!QFile::copy(path, copy) ||
            (log.isFile() && (log.size() > kMaxImportFile || !QFile::copy(log.filePath(), copy + QStringLiteral("-wal"))))) {
            *error = QStringLiteral("%1 cannot be read").arg(path);
            return false;
        }
        // Up to here the early returns let QTemporaryDir delete the folder; from here on the
        // destructor of this object does.
        folder.setAutoRemove(false);
        iWorkFolder = folder.path();
    } else {
        // An empty folder name signals failure, and the reason left in error is then wrapped into
        // the longer message.
        iWorkFolder = NZIP::ZZUnarchiveBookmarks(
            path, {kStoreName, kStoreName + QStringLiteral("-wal"), kOldStoreName}, error);
        if (iWorkFolder.isEmpty()) {
            *error = QStringLiteral("%1 is neither a site store nor an archive of sites: %2").arg(path, *error);
            return false;
        }
    }
    QString store = QDir(iWorkFolder).filePath(kStoreName);
    if (!QFileInfo::exists(store)) store = QDir(iWorkFolder).filePath(kOldStoreName);
    if (!QFileInfo::exists(store)) {
        *error = QStringLiteral("%1 holds no sites").arg(path);
        return false;
    }
    iContainer = std::make_unique<ObjectStore>(AddressBookModel::Model());
    const ObjectStore::OpenResult opened = iContainer->OpenReadOnly(store);
    if (!opened.Ok()) {
        // The error names the copy; the user knows the file by its own name.
        *error = QString(opened.error).replace(store, file.fileName());
        // Without a container ImportedGroups() gives an empty list.
        iContainer.reset();
        return false;
    }
    return true;
}

// Order matters beyond display: BuildPanel() fills its rows from this list and ImportDone()
// matches rows to groups by position, so both must see the same sequence.
QList<NGroupNode*> NImportAB::ImportedGroups() const {
    QList<NGroupNode*> groups;
    if (!iContainer) return groups;
    for (StoredObject* object : iContainer->Fetch(QStringLiteral("Group")))
        if (auto* group = qobject_cast<NGroupNode*>(object)) groups << group;
    // Sort index first, then name: (2, "Work"), (1, "Zoo"), (1, "Alma") become Alma, Zoo, Work.
    std::stable_sort(groups.begin(), groups.end(), [](NGroupNode* a, NGroupNode* b) {
        if (a->sortIndex() != b->sortIndex()) return a->sortIndex() < b->sortIndex();
        return a->name().localeAwareCompare(b->name()) < 0;
    });
    return groups;
}

// Accepts a null group, which GroupSelectionChanged() passes when an id leads to no group.
// Children of other kinds are left out.
QList<NServerNode*> NImportAB::SitesOf(NGroupNode* group) const {
    QList<NServerNode*> sites;
    if (!group) return sites;
    for (StoredObject* child : group->Children())
        if (auto* site = qobject_cast<NServerNode*>(child)) sites << site;
    std::stable_sort(sites.begin(), sites.end(),
                     [](NServerNode* a, NServerNode* b) { return a->name().localeAwareCompare(b->name()) < 0; });
    return sites;
}

void NImportAB::BuildPanel() {
    InitWithNib(QStringLiteral("ImportAB"));
    // Escape and the close box cancel; the button tagged 2 imports everything here.
    iWindow->onEscape = [this] { EndSheet(0); };
    auto* layout = new QVBoxLayout(iWindow);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);
    // The label text loses its ellipsis before the file name is added, so "Import…" would read
    // "Import: sites.zip".
    iLabel = new QLabel(QStringLiteral("%1: %2").arg(Text(MLOC("ABImport")).remove(QChar(0x2026)),
                                                     iChosenName),
                        iWindow);
    iLabel->setObjectName(QStringLiteral("ImportTitle"));
    QFont bold = iLabel->font();
    bold.setBold(true);
    iLabel->setFont(bold);
    layout->addWidget(iLabel);

    auto* lists = new QHBoxLayout;
    iTV0 = new QListWidget(iWindow);
    iTV0->setObjectName(QStringLiteral("ImportGroups"));
    iTV0->setSelectionMode(QAbstractItemView::ExtendedSelection);
    iTableView = new QListWidget(iWindow);
    iTableView->setObjectName(QStringLiteral("ImportSites"));
    iTableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (NGroupNode* group : ImportedGroups()) {
        auto* item = new QListWidgetItem(NNewAddrBook::IconForGroup(group->sortIndex()), group->name(), iTV0);
        // Rows carry the object's id, which GroupSelectionChanged() resolves through the
        // container.
        item->setData(Qt::UserRole, group->Id());
    }
    iTV0->setMinimumSize(200, 260);
    iTableView->setMinimumSize(300, 260);
    lists->addWidget(iTV0, 2);
    lists->addWidget(iTableView, 3);
    layout->addLayout(lists, 1);
    connect(iTV0, &QListWidget::itemSelectionChanged, this, &NImportAB::GroupSelectionChanged);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // The tags are the end codes ImportDone() tests: 0 cancels, 1 takes the selection, 2 takes
    // everything.
    row->addWidget(MakeButton(QStringLiteral(MLOC("BtnCancel")), 0));
    row->addWidget(MakeButton(QStringLiteral(MLOC("ABImportAll")), 2));
    QPushButton* selected = MakeButton(QStringLiteral(MLOC("ABImportSelected")), 1);
    selected->setDefault(true);
    selected->setMinimumWidth(selected->sizeHint().width() + 16);
    row->addWidget(selected);
    layout->addLayout(row);
    for (QPushButton* button : iWindow->findChildren<QPushButton*>())
        button->setObjectName(QStringLiteral("ImportButton%1").arg(button->property("tag").toInt()));
    // Has to follow the connect above: selecting the first row emits the signal that fills the
    // site list.
    if (iTV0->count() > 0) iTV0->setCurrentRow(0);
}

// Clearing first also drops any site selection, so sites picked in one group cannot carry over to
// another.
void NImportAB::GroupSelectionChanged() {
    iTableView->clear();
    const QList<QListWidgetItem*> chosen = iTV0->selectedItems();
    // The sites of one group; several groups are taken whole.
    if (chosen.size() != 1 || !iContainer) return;
    auto* group = qobject_cast<NGroupNode*>(iContainer->ObjectWithId(chosen.first()->data(Qt::UserRole).toLongLong()));
    for (NServerNode* site : SitesOf(group)) {
        auto* item = new QListWidgetItem(NNewAddrBook::IconForProtocol(site->protocol()), site->name(), iTableView);
        item->setToolTip(site->address());
        item->setData(Qt::UserRole, site->Id());
    }
}

void NImportAB::ShowWindow() {
    BeginSheet(iMainWindow, [this](int code) {
        // A panel whose window went away imports nothing.
        ImportDone(iPressed ? code : 0);
    });
}

// The flag is set before the base class acts on the press, because the end callback in
// ShowWindow() turns any code into 0 while it is false.
void NImportAB::ButtonPressed(QAbstractButton* sender) {
    iPressed = true;
    NSheet::ButtonPressed(sender);
}

// Works in two passes: first it gathers what to copy from the panel and the container, then it
// writes to the address book, so the selection is settled before the book changes.
void NImportAB::ImportDone(int code) {
    NNewAddrBook* book = NNewAddrBook::Shared();
    if (code != 1 && code != 2) {
        Finish();
        return;
    }
    // What to copy: each group with all its sites, or with the chosen sites alone.
    struct Chosen {
        NGroupNode* group;
        QList<NServerNode*> sites;
    };
    QList<Chosen> chosen;
    const QList<NGroupNode*> groups = ImportedGroups();
    const QList<QListWidgetItem*> selectedGroups = iTV0 ? iTV0->selectedItems() : QList<QListWidgetItem*>();
    const QList<QListWidgetItem*> selectedSites =
        iTableView ? iTableView->selectedItems() : QList<QListWidgetItem*>();
    for (int row = 0; row < groups.size(); ++row) {
        NGroupNode* group = groups[row];
        const bool selected = iTV0 && iTV0->item(row) && iTV0->item(row)->isSelected();
        if (code == 1 && !selected) continue;
        QList<NServerNode*> sites = SitesOf(group);
        // Picked sites count only for code 1 with a single group selected. Of a group with five
        // sites, two picked give two and none picked gives all five; code 2 takes all five
        // regardless.
        if (code == 1 && selectedGroups.size() == 1 && !selectedSites.isEmpty()) {
            QList<NServerNode*> picked;
            for (NServerNode* site : sites)
                for (QListWidgetItem* item : selectedSites)
                    if (item->data(Qt::UserRole).toLongLong() == site->Id()) picked << site;
            sites = picked;
        }
        chosen.append({group, sites});
    }
    // Code 1 with no group selected ends here, without a message.
    if (!book || !book->ManagedObjectContext() || chosen.isEmpty()) {
        Finish();
        return;
    }
    // Remembered by name, to be selected again after the new groups have been made and saved.
    const QString selectedBefore = book->SelectedGroup() ? book->SelectedGroup()->name() : QString();
    QStringList needPassword;
    // Taken once, so all sites of one import carry the same date.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const Chosen& entry : chosen) {
        // The sort index decides the kind: below kBatch makes a group, from kBatch upwards a
        // batch.
        NGroupNode* target = entry.group->sortIndex() < NGroupNode::kBatch ? book->NewGroupWithName(entry.group->name())
                                                                          : book->NewBatchWithName(entry.group->name());
        if (!target) continue;
        for (NServerNode* site : entry.sites) {
            auto* copy = qobject_cast<NServerNode*>(target->Store()->Insert(QStringLiteral("Server")));
            if (!copy) continue;
            // The values are filtered in a local map, so the imported site keeps its own.
            QVariantMap values = site->Values();
            for (const QString& key : kNotCopied)
                values.remove(key);
            copy->SetParent(target);
            copy->SetValues(values);
            if (copy->StoredName().isEmpty()) copy->setName(site->address());
            copy->setDate(now);
            // Paths are objects of their own, not part of the values, and are copied one by one
            // under the new site.
            for (NPathNode* path : site->Paths())
                path->InsertCopyWithParent(copy);
            // Passwords stay behind, so sites with a named user are listed for the notice: "bob"
            // is, while an empty user or "Anonymous" is not.
            if (!site->user().isEmpty() && site->user().compare(QLatin1String("anonymous"), Qt::CaseInsensitive) != 0)
                needPassword << copy->name();
        }
    }
    // One save covers the whole import; an empty text means success.
    const QString error = book->QuickSave(book->ManagedObjectContext());
    if (!selectedBefore.isEmpty()) book->SelectGroupNamed(selectedBefore);
    // The sheets below use this local pointer, which becomes null if the window is destroyed.
    QPointer<QWidget> window = iMainWindow;
    Finish();
    // A failed save is reported instead of the password notice, not along with it.
    if (!error.isEmpty()) {
        NQuestion::ShowErrorSheet(error, QStringLiteral(MLOC("ABNotSaved")), window);
    } else if (!needPassword.isEmpty()) {
        // Sites of the same name in different groups are named once.
        needPassword.removeDuplicates();
        NQuestion::ShowSheet(Text(MLOC("ABImportPasswords")).arg(needPassword.join(QStringLiteral(", "))),
                             NQuestion::kYes, NQuestion::kIconNote, window);
    }
}

// Closes the container at once, so its nodes must not be used afterwards. Deletion is put off by
// half a second, which keeps the object alive while ImportDone() and the sheet callback that led
// here return.
void NImportAB::Finish() {
    if (iContainer) iContainer->Close();
    QTimer::singleShot(500, this, &QObject::deleteLater);
}
