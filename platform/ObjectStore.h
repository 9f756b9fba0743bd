// An object store of our own on SQLite, in the place of Core Data's stores: the objects of a
// model (ObjectModel) kept in one file, all of them in memory while the store is open.
//
// - Identity. Each store file gets an identity (a UUID) when it is made; an object's id is unique
//   in its store and never given out again, also after the object is deleted. An object's URI,
//   "x-morlu-store://<identity>/<entity>/p<id>", therefore names that object only: a new file in
//   the same place has another identity, so a URI kept from the old one (in settings, a recent
//   entry, a tab) names nothing there (ObjectWithURI answers null) instead of another object.
// - Changes. Insert, Delete, StoredObject::SetValue and SetParent change objects in memory; Save
//   writes every pending change in one transaction, Rollback throws them away. A failed save
//   keeps the changes pending. Deleting an object deletes its children with it.
// - Notices. ValueChanged tells of every changed value at once; ObjectsDidChange gathers the
//   objects inserted, changed and deleted and tells of them on the next turn of the event loop;
//   DidSave follows each save.
// - Files. The store keeps a write-ahead log ("<file>-wal", "<file>-shm") beside the file, or a
//   rollback journal ("<file>-journal") while one is needed; deleted contents are overwritten,
//   and closing writes the log back into the file and empties it.
// - Versions. A store of another model, or a file that is no store, opens as Damaged; one of a
//   newer model version as Newer, and it is left untouched.
//
// Main thread only (or the one thread that made the store).
#pragma once

#include "platform/ObjectModel.h"
#include "platform/StoredObject.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

struct sqlite3;

class ObjectStore : public QObject {
    Q_OBJECT
public:
    enum class OpenStatus {
        Ok,
        Damaged, // not a store of this model, or its file cannot be read
        Newer,   // made by a newer version of the model
        Failed,  // the file cannot be made or opened (folder, rights, disk)
    };
    struct OpenResult {
        OpenStatus status = OpenStatus::Failed;
        QString error;
        bool Ok() const { return status == OpenStatus::Ok; }
    };

    static constexpr char kScheme[] = "x-morlu-store";

    explicit ObjectStore(std::shared_ptr<const ObjectModel> model, QObject* parent = nullptr);
    ~ObjectStore() override;

    // Opens the store at `path`, making it when there is no file; reads every object.
    OpenResult Open(const QString& path);
    // Opens a store file that comes from elsewhere only to read it: nothing in or beside the file
    // is changed and Save refuses. A file whose schema holds anything this model's stores never
    // have (triggers, views, other tables or indices) opens as Damaged, as one that fails its check.
    OpenResult OpenReadOnly(const QString& path);
    // Writes the saved state (pending changes left out) into a new file at `path`, which must not
    // exist, without the values of the named attributes (entity -> attribute names), which leave
    // no trace in the copy. False with the reason, and no file.
    bool CopyTo(const QString& path, const QHash<QString, QStringList>& without, QString* error = nullptr) const;
    // Writes the log back into the file and closes it; pending changes are lost.
    void Close();
    bool IsOpen() const { return iDb != nullptr; }
    QString Path() const { return iPath; }
    QString Identity() const { return iIdentity; }
    const ObjectModel& Model() const { return *iModel; }
    // The version the file was at before this opening brought it up to the model's.
    int OpenedVersion() const { return iOpenedVersion; }
    // Whether this opening made the file (there was no store before).
    bool Created() const { return iCreated; }

    // The file and the companion files SQLite keeps beside it.
    static QStringList FilesOf(const QString& path);
    // Moves the store's files aside (never deletes them): "<name>.damaged-<date and time>" beside
    // them, with each companion's suffix after it. Answers the new path of the store file, or an
    // empty string with the reason.
    static QString SetAside(const QString& path, QString* error = nullptr);

    // A new object of the entity, pending until saved; null for an unknown entity or a closed store.
    StoredObject* Insert(const QString& entity);
    // Deletes the object and its children (pending until saved).
    void Delete(StoredObject* object);

    // The live objects of the entity that pass the test, in the order they were made.
    QList<StoredObject*> Fetch(const QString& entity,
                               const std::function<bool(const StoredObject*)>& test = {}) const;
    // The first such object, or null.
    StoredObject* FetchFirst(const QString& entity,
                             const std::function<bool(const StoredObject*)>& test = {}) const;
    // The live object of this store the URI names, or null (another store's URI, a deleted
    // object, anything that is no object URI).
    StoredObject* ObjectWithURI(const QUrl& uri) const;
    StoredObject* ObjectWithId(qint64 id) const;
    QUrl URIFor(const QString& entity, qint64 id) const;
    // Whether the URI is one of an object store (of any identity).
    static bool IsObjectURI(const QUrl& uri);

    bool HasChanges() const;
    bool Save(QString* error = nullptr);
    void Rollback();

Q_SIGNALS:
    void ValueChanged(StoredObject* object, const QString& key, const QVariant& oldValue);
    void ObjectsDidChange(const QList<StoredObject*>& inserted, const QList<StoredObject*>& updated,
                          const QList<StoredObject*>& deleted);
    void DidSave();

private:
    friend class StoredObject;

    OpenResult OpenFile(const QString& path);
    OpenResult PrepareSchema(int* storedVersion);
    OpenResult OpenFileReadOnly(const QString& path);
    OpenResult CheckForeignSchema();
    OpenResult CheckFile(int* tables);
    OpenResult ReadMeta(int* storedVersion);
    bool LoadObjects(QString* error);
    bool Exec(const QString& sql, QString* error = nullptr);
    QString LastError() const;
    StoredObject* Make(const ObjectModel::Entity& entity);
    void NoteValueChanged(StoredObject* object, const QString& key, const QVariant& oldValue);
    void ScheduleNotice();
    void PostNotice();
    void Discard(StoredObject* object);
    void DeleteTree(StoredObject* object);
    bool WriteObject(StoredObject* object, bool insert, QString* error);

    std::shared_ptr<const ObjectModel> iModel;
    sqlite3* iDb = nullptr;
    QString iPath;
    QString iIdentity;
    int iOpenedVersion = 0;
    bool iCreated = false;
    bool iReadOnly = false;
    qint64 iNextId = 1;
    qint64 iSavedNextId = 1;
    QList<StoredObject*> iObjects; // live and pending-deleted objects, in id order
    QHash<qint64, StoredObject*> iById;
    QList<StoredObject*> iGraveyard; // discarded, freed after the next notice
    QList<QPointer<StoredObject>> iNoticeInserted, iNoticeUpdated, iNoticeDeleted;
    bool iNoticeScheduled = false;
};
