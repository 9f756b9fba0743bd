/*
 * Keeps the objects of a model in memory and mirrors them in one SQLite file. Opening checks the
 * file, reads its meta rows and turns each entity row into a StoredObject; a writable opening also
 * adds missing tables and columns first. Edits then set flags on the objects, Save turns the flags
 * into SQL inside one transaction, and Rollback restores the committed copy each object carries.
 * Edits also collect in notice lists, which a zero timer empties into one signal per event loop
 * turn. Discarded objects wait in a graveyard until that signal has gone out.
 */
#include "platform/ObjectStore.h"

#include "platform/StoredObject.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTimer>
#include <QUuid>
#include <sqlite3.h>
#include <utility>

namespace {

// Key and value rows about the store itself: model, identity, version and nextId. It has no "e_"
// prefix, so an entity's table cannot clash with it.
const QString kMetaTable = QStringLiteral("morlu_store_meta");

// Answers the name with its double quotes, ready to paste into SQL: Note becomes "e_Note". Code
// that compares against names read from SQLite builds the unquoted form itself. The name goes in
// unescaped, so it must hold no double quote.
QString TableOf(const QString& entity) {
    return QStringLiteral("\"e_%1\"").arg(entity);
}

// The prefix keeps attributes apart from the store's own id and parent columns: an attribute
// called parent lives in "a_parent".
QString Column(const QString& attribute) {
    return QStringLiteral("\"a_%1\"").arg(attribute);
}

// Gives the type for a newly added column. Booleans and dates share INTEGER with integers, so the
// file alone cannot tell them apart and Read needs the model's type to turn them back.
const char* SqlType(ObjectModel::Type type) {
    switch (type) {
    case ObjectModel::Type::String:
        return "TEXT";
    case ObjectModel::Type::Integer:
    case ObjectModel::Type::Boolean:
    case ObjectModel::Type::Date:
        return "INTEGER";
    case ObjectModel::Type::Double:
        return "REAL";
    case ObjectModel::Type::Data:
        return "BLOB";
    }
    return "BLOB";
}

// One prepared statement, finalised when it goes.
class Statement {
public:
    // A statement that fails to compile leaves a null handle, which Ok reports; the reason stays
    // on the connection and is fetched with LastError.
    Statement(sqlite3* db, const QString& sql) {
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &iStmt, nullptr) != SQLITE_OK)
            iStmt = nullptr;
    }
    ~Statement() { sqlite3_finalize(iStmt); }
    // The handle has one owner; a copy would finalise it a second time.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ok() const { return iStmt != nullptr; }
    sqlite3_stmt* operator*() const { return iStmt; }

    // Parameter indices start at 1, as SQLite counts them, whereas the columns of Read start at 0.
    // An invalid or null variant is stored as NULL whatever its type.
    void Bind(int index, ObjectModel::Type type, const QVariant& value) {
        if (!value.isValid() || value.isNull()) {
            sqlite3_bind_null(iStmt, index);
            return;
        }
        switch (type) {
        case ObjectModel::Type::String: {
            const QByteArray text = value.toString().toUtf8();
            // SQLITE_TRANSIENT makes SQLite take its own copy, which it needs because the byte
            // array is gone before the statement is stepped.
            sqlite3_bind_text(iStmt, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            break;
        }
        case ObjectModel::Type::Integer:
            sqlite3_bind_int64(iStmt, index, value.toLongLong());
            break;
        case ObjectModel::Type::Boolean:
            sqlite3_bind_int64(iStmt, index, value.toBool() ? 1 : 0);
            break;
        case ObjectModel::Type::Date:
            // Dates are kept as milliseconds since the epoch, so one second after it is stored as
            // 1000. The time zone of the value is not kept; Read gives the same instant in UTC.
            sqlite3_bind_int64(iStmt, index, value.toDateTime().toMSecsSinceEpoch());
            break;
        case ObjectModel::Type::Double:
            sqlite3_bind_double(iStmt, index, value.toDouble());
            break;
        case ObjectModel::Type::Data: {
            const QByteArray data = value.toByteArray();
            sqlite3_bind_blob(iStmt, index, data.constData(), int(data.size()), SQLITE_TRANSIENT);
            break;
        }
        }
    }

    // Reverses Bind. NULL comes back as an invalid QVariant, so a value that was never set stays
    // distinct from zero or an empty string.
    QVariant Read(int column, ObjectModel::Type type) const {
        const int kind = sqlite3_column_type(iStmt, column);
        if (kind == SQLITE_NULL) return QVariant();
        switch (type) {
        case ObjectModel::Type::String: {
            // The text is asked for before its length: the first call may convert the value to
            // UTF-8, and the byte count has to be that of the converted form.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(iStmt, column));
            return QString::fromUtf8(text, sqlite3_column_bytes(iStmt, column));
        }
        case ObjectModel::Type::Integer:
            return qlonglong(sqlite3_column_int64(iStmt, column));
        case ObjectModel::Type::Boolean:
            return sqlite3_column_int64(iStmt, column) != 0;
        case ObjectModel::Type::Date:
            return QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(iStmt, column), Qt::UTC);
        case ObjectModel::Type::Double:
            return sqlite3_column_double(iStmt, column);
        case ObjectModel::Type::Data: {
            const void* blob = sqlite3_column_blob(iStmt, column);
            return QByteArray(static_cast<const char*>(blob), sqlite3_column_bytes(iStmt, column));
        }
        }
        return QVariant();
    }

private:
    sqlite3_stmt* iStmt = nullptr;
};

} // namespace

ObjectStore::ObjectStore(std::shared_ptr<const ObjectModel> model, QObject* parent)
    : QObject(parent), iModel(std::move(model)) {}

ObjectStore::~ObjectStore() {
    Close();
}

// Runs SQL that binds no values. SQLite allocates the message, so it is copied into the error
// before it is freed; freeing null does nothing.
bool ObjectStore::Exec(const QString& sql, QString* error) {
    char* message = nullptr;
    if (sqlite3_exec(iDb, sql.toUtf8().constData(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    if (error) *error = QString::fromUtf8(message ? message : sqlite3_errmsg(iDb));
    sqlite3_free(message);
    return false;
}

// SQLite keeps just the latest error of a connection, so this has to be read before another call
// on it replaces the text.
QString ObjectStore::LastError() const {
    return iDb ? QString::fromUtf8(sqlite3_errmsg(iDb)) : QString();
}

// The store file comes first. SetAside pairs two of these lists by position, so the order must be
// the same for any path.
QStringList ObjectStore::FilesOf(const QString& path) {
    return {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm"),
            path + QStringLiteral("-journal")};
}

// Works on paths alone and closes no connection, so a store that is open on the path has to be
// closed beforehand. Companions move along with the file because a log left behind would be
// separated from the data it belongs to.
QString ObjectStore::SetAside(const QString& path, QString* error) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".damaged-") + stamp;
    // The stamp counts whole seconds, so a second call within the same second finds the name taken
    // and gets "-2", the next one "-3".
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = path + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
    const QStringList from = FilesOf(path);
    const QStringList to = FilesOf(aside);
    for (qsizetype i = 0; i < from.size(); ++i) {
        if (!QFileInfo::exists(from[i])) continue;
        if (!QFile::rename(from[i], to[i])) {
            if (error) *error = QStringLiteral("%1 cannot be moved to %2").arg(from[i], to[i]);
            // What was moved already goes back, so the store is not left half moved.
            for (qsizetype j = 0; j < i; ++j)
                if (QFileInfo::exists(to[j])) QFile::rename(to[j], from[j]);
            return QString();
        }
    }
    return aside;
}

// Closes whatever was open, then leaves the work to OpenFile, which may return at any stage with a
// handle still open.
ObjectStore::OpenResult ObjectStore::Open(const QString& path) {
    Close();
    OpenResult result = OpenFile(path);
    if (!result.Ok()) {
        // SQLite can hand out a handle even when opening fails, so it is closed here for early and
        // late failures alike. Clearing the identity makes URIFor answer an empty URL.
        if (iDb) sqlite3_close_v2(iDb);
        iDb = nullptr;
        iPath.clear();
        iIdentity.clear();
    }
    return result;
}

ObjectStore::OpenResult ObjectStore::OpenReadOnly(const QString& path) {
    Close();
    OpenResult result = OpenFileReadOnly(path);
    if (!result.Ok()) {
        Close();
        iPath.clear();
        iIdentity.clear();
    }
    // Set once the load has succeeded. From then on Save refuses, and Close leaves out the
    // checkpoint, which would write to the file.
    iReadOnly = result.Ok();
    return result;
}

ObjectStore::OpenResult ObjectStore::OpenFileReadOnly(const QString& path) {
    if (!QFileInfo(path).isFile())
        return {OpenStatus::Failed, QStringLiteral("%1 cannot be opened: there is no such file").arg(path)};
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &iDb, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        const QString why = iDb ? LastError() : QStringLiteral("out of memory");
        return {OpenStatus::Failed, QStringLiteral("%1 cannot be opened: %2").arg(path, why)};
    }
    iPath = path;
    // Nothing the file's schema says runs: no trigger, no view, no function it names.
    sqlite3_db_config(iDb, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(iDb, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(iDb, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(iDb, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    int tables = 0;
    // The connection settings above come before this call because it is the first to read the
    // file's schema.
    if (OpenResult checked = CheckFile(&tables); !checked.Ok()) return checked;
    // OpenFile takes a file with no tables for a new store and fills it. Nothing can be filled in
    // here, so the same file is refused.
    if (tables == 0) return {OpenStatus::Damaged, QStringLiteral("%1 is not a site store").arg(path)};
    // Comes before the reads of ReadMeta and LoadObjects, so they run once each name in the schema
    // is known to be a table of this model or its key index.
    if (OpenResult foreign = CheckForeignSchema(); !foreign.Ok()) return foreign;
    int storedVersion = 0;
    if (OpenResult meta = ReadMeta(&storedVersion); !meta.Ok()) return meta;
    QString error;
    if (!LoadObjects(&error)) return {OpenStatus::Damaged, QStringLiteral("%1: %2").arg(path, error)};
    // The stored version is just noted; no upgrade step runs on a store opened this way.
    iOpenedVersion = storedVersion;
    iCreated = false;
    return {OpenStatus::Ok, {}};
}

// Compares each schema entry with a list of what is allowed, so an unknown kind is refused without
// being named here. It looks for extras, not for gaps: a missing entity table comes to light
// later, when LoadObjects cannot prepare its SELECT.
ObjectStore::OpenResult ObjectStore::CheckForeignSchema() {
    // Names are unquoted here, as sqlite_master reports them, which is why TableOf is not used.
    QSet<QString> tables{kMetaTable};
    for (const ObjectModel::Entity& entity : iModel->Entities())
        tables << QStringLiteral("e_") + entity.name;
    Statement schema(iDb, QStringLiteral("SELECT type, name, tbl_name FROM sqlite_master"));
    if (!schema.Ok()) return {OpenStatus::Damaged, QStringLiteral("%1: %2").arg(iPath, LastError())};
    // Kept outside the loop so that a read error can be told from the end of the rows afterwards.
    int step;
    while ((step = sqlite3_step(*schema)) == SQLITE_ROW) {
        const QString type = schema.Read(0, ObjectModel::Type::String).toString();
        const QString name = schema.Read(1, ObjectModel::Type::String).toString();
        const QString table = schema.Read(2, ObjectModel::Type::String).toString();
        // The only index a store has is the one SQLite makes for the meta table's key.
        const bool known = (type == QLatin1String("table") && tables.contains(name)) ||
                           (type == QLatin1String("index") && name.startsWith(QLatin1String("sqlite_autoindex_")) &&
                            tables.contains(table));
        if (!known)
            return {OpenStatus::Damaged,
                    QStringLiteral("%1 is not a store of %2: it holds a %3 \"%4\"").arg(iPath, iModel->Name(), type, name)};
    }
    if (step != SQLITE_DONE) return {OpenStatus::Damaged, QStringLiteral("%1: %2").arg(iPath, LastError())};
    return {OpenStatus::Ok, {}};
}

// Copies the file's committed content with VACUUM INTO, then clears the named attributes through a
// second connection, so the open store is not touched. The meta rows are copied too: the copy has
// the same identity and ids, and a URI from one names the matching object in the other.
bool ObjectStore::CopyTo(const QString& path, const QHash<QString, QStringList>& without, QString* error) const {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        for (const QString& file : FilesOf(path))
            QFile::remove(file);
        return false;
    };
    if (!iDb) return fail(QStringLiteral("the store is not open"));
    if (QFileInfo::exists(path)) return fail(QStringLiteral("%1 exists already").arg(path));
    {
        // The block finalises this statement before the copy is opened and changed. Binding the
        // target path avoids having to quote it inside the SQL.
        Statement vacuum(iDb, QStringLiteral("VACUUM INTO ?"));
        const QByteArray target = QFile::encodeName(path);
        if (!vacuum.Ok()) return fail(LastError());
        sqlite3_bind_text(*vacuum, 1, target.constData(), int(target.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(*vacuum) != SQLITE_DONE) return fail(LastError());
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    sqlite3* copy = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &copy, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        const QString why = copy ? QString::fromUtf8(sqlite3_errmsg(copy)) : QStringLiteral("out of memory");
        sqlite3_close_v2(copy);
        return fail(why);
    }
    // With a rollback journal the finished copy is a single file with no log beside it. Secure
    // delete belongs to a connection, not to the file, so it is set again here, ahead of the
    // updates that clear values.
    QStringList sql{QStringLiteral("PRAGMA journal_mode=DELETE"), QStringLiteral("PRAGMA secure_delete=ON")};
    // Builds one UPDATE per entity over all its rows. For Note with body and title it reads UPDATE
    // "e_Note" SET "a_body" = NULL,"a_title" = NULL. Names the model does not know are passed over
    // without an error.
    for (auto it = without.cbegin(); it != without.cend(); ++it) {
        QStringList sets;
        const ObjectModel::Entity* entity = iModel->FindEntity(it.key());
        for (const QString& attribute : it.value())
            if (entity && entity->Find(attribute)) sets << Column(attribute) + QStringLiteral(" = NULL");
        if (!sets.isEmpty())
            sql << QStringLiteral("UPDATE %1 SET %2").arg(TableOf(it.key()), sets.join(QLatin1Char(',')));
    }
    // The cleared values leave no page of the file behind them.
    sql << QStringLiteral("VACUUM");
    for (const QString& statement : sql) {
        char* message = nullptr;
        if (sqlite3_exec(copy, statement.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK) {
            // The message is copied before it is freed, and the connection is closed before fail
            // removes the files it was using.
            const QString why = QString::fromUtf8(message ? message : "");
            sqlite3_free(message);
            sqlite3_close_v2(copy);
            return fail(why);
        }
    }
    if (sqlite3_close_v2(copy) != SQLITE_OK) return fail(QStringLiteral("%1 cannot be closed").arg(path));
    return true;
}

// The order matters: the schema is brought up to the model before LoadObjects selects the model's
// columns, and the objects are loaded before an upgrade step gets the store to work on them.
ObjectStore::OpenResult ObjectStore::OpenFile(const QString& path) {
    // Asked before opening, because opening with SQLITE_OPEN_CREATE can make the file.
    const bool existed = QFileInfo::exists(path);
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &iDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        const QString why = iDb ? LastError() : QStringLiteral("out of memory");
        return {OpenStatus::Failed, QStringLiteral("%1 cannot be opened: %2").arg(path, why)};
    }
    iPath = path;
    if (!existed) QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Other processes do not share the store; a lock left by one is not waited on for long.
    sqlite3_busy_timeout(iDb, 1000);
    QString error;
    if (!Exec(QStringLiteral("PRAGMA secure_delete=ON"), &error))
        return {OpenStatus::Damaged, QStringLiteral("%1: %2").arg(path, error)};

    int storedVersion = 0;
    OpenResult schema = PrepareSchema(&storedVersion);
    if (!schema.Ok()) return schema;
    if (!LoadObjects(&error)) return {OpenStatus::Damaged, QStringLiteral("%1: %2").arg(path, error)};
    // Keeps the version as found, even after the file is brought up to date below, so
    // OpenedVersion can tell callers that an upgrade took place.
    iOpenedVersion = storedVersion;
    if (storedVersion < iModel->Version()) {
        // The step is called once with the old version, not once per version: from 2 to 5 it is
        // called with 2 and has to cover the whole distance. A version that is missing or no
        // number reads as 0 and gets no step.
        if (storedVersion > 0 && iModel->UpgradeStep()) iModel->UpgradeStep()(*this, storedVersion);
        Exec(QStringLiteral("UPDATE %1 SET value = %2 WHERE key = 'version'")
                 .arg(kMetaTable)
                 .arg(iModel->Version()));
        if (!Save(&error)) return {OpenStatus::Failed, QStringLiteral("%1: %2").arg(path, error)};
    }
    return {OpenStatus::Ok, {}};
}

// Answers in tables the number of schema entries, indices included; callers use it just to tell an
// empty file from a filled one. The file's structure is checked here, while its membership of this
// model is left to ReadMeta.
ObjectStore::OpenResult ObjectStore::CheckFile(int* tables) {
    // Reading the schema is the first read of the file: a file that is no database fails here.
    {
        Statement count(iDb, QStringLiteral("SELECT count(*) FROM sqlite_master"));
        if (!count.Ok() || sqlite3_step(*count) != SQLITE_ROW)
            return {OpenStatus::Damaged, QStringLiteral("%1: %2").arg(iPath, LastError())};
        *tables = sqlite3_column_int(*count, 0);
    }
    // An empty file is a valid empty database, so there is nothing to check and the caller decides
    // what it means.
    if (*tables == 0) return {OpenStatus::Ok, {}};
    Statement check(iDb, QStringLiteral("PRAGMA quick_check"));
    if (!check.Ok() || sqlite3_step(*check) != SQLITE_ROW)
        return {OpenStatus::Damaged, QStringLiteral("%1: %2").arg(iPath, LastError())};
    // quick_check answers a single row "ok" for a sound file and otherwise rows describing
    // problems, of which the first goes into the message.
    const QString verdict = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(*check, 0)));
    if (verdict != QLatin1String("ok"))
        return {OpenStatus::Damaged, QStringLiteral("%1: the file is damaged (%2)").arg(iPath, verdict)};
    return {OpenStatus::Ok, {}};
}

// Decides whether the file belongs to this model and may be read by this version. The identity and
// the next id are taken over after those tests, so a refused file does not set them.
ObjectStore::OpenResult ObjectStore::ReadMeta(int* storedVersion) {
    QHash<QString, QString> meta;
    Statement read(iDb, QStringLiteral("SELECT key, value FROM %1").arg(kMetaTable));
    if (!read.Ok()) return {OpenStatus::Damaged, QStringLiteral("%1 is not a site store").arg(iPath)};
    while (sqlite3_step(*read) == SQLITE_ROW)
        meta.insert(read.Read(0, ObjectModel::Type::String).toString(),
                    read.Read(1, ObjectModel::Type::String).toString());
    if (meta.value(QStringLiteral("model")) != iModel->Name() || meta.value(QStringLiteral("identity")).isEmpty())
        return {OpenStatus::Damaged, QStringLiteral("%1 is not a store of %2").arg(iPath, iModel->Name())};
    *storedVersion = meta.value(QStringLiteral("version")).toInt();
    if (*storedVersion > iModel->Version())
        return {OpenStatus::Newer,
                QStringLiteral("%1 was written by a newer version of this program (store version %2, this "
                               "program reads up to %3)")
                    .arg(iPath)
                    .arg(*storedVersion)
                    .arg(iModel->Version())};
    iIdentity = meta.value(QStringLiteral("identity"));
    // A missing counter reads as 0 and is raised to 1, since 0 stands for "no parent" elsewhere.
    // LoadObjects raises it further if the rows hold higher ids.
    iNextId = qMax<qint64>(1, meta.value(QStringLiteral("nextId")).toLongLong());
    return {OpenStatus::Ok, {}};
}

// ReadMeta runs ahead of the switch to WAL and of the transaction, so a damaged or newer store is
// turned away before either. Creating and extending then share one transaction, and a failure
// halfway leaves the old schema.
ObjectStore::OpenResult ObjectStore::PrepareSchema(int* storedVersion) {
    QString error;
    int tables = 0;
    if (OpenResult checked = CheckFile(&tables); !checked.Ok()) return checked;
    if (tables > 0) {
        if (OpenResult meta = ReadMeta(storedVersion); !meta.Ok()) return meta;
    } else {
        // Lower case because the identity serves as the host of a URI, and QUrl puts hosts into
        // lower case.
        iIdentity = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        iNextId = 1;
    }
    // An existing file without any tables counts as created too.
    iCreated = tables == 0;

    // Stays outside the transaction, because SQLite does not change to or from WAL inside one.
    if (!Exec(QStringLiteral("PRAGMA journal_mode=WAL"), &error))
        return {OpenStatus::Failed, QStringLiteral("%1: %2").arg(iPath, error)};
    if (!Exec(QStringLiteral("BEGIN IMMEDIATE"), &error))
        return {OpenStatus::Failed, QStringLiteral("%1: %2").arg(iPath, error)};
    bool ok = true;
    if (tables == 0) {
        // The value column has no declared type, so the version and the counter stay integers
        // beside the text of the other rows.
        ok =
            Exec(QStringLiteral("CREATE TABLE %1 (key TEXT PRIMARY KEY, value)").arg(kMetaTable), &error) &&
            Exec(QStringLiteral("INSERT INTO %1 VALUES ('model', '%2'), ('identity', '%3'), ('version', %4), "
                                "('nextId', 1)")
                     .arg(kMetaTable, iModel->Name(), iIdentity)
                     .arg(iModel->Version()),
                 &error);
    }
    // Entities and attributes the file lacks are added; nothing is ever taken away.
    for (const ObjectModel::Entity& entity : iModel->Entities()) {
        if (!ok) break;
        ok = Exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (id INTEGER PRIMARY KEY, parent INTEGER)")
                      .arg(TableOf(entity.name)),
                  &error);
        QStringList have;
        {
            Statement columns(iDb, QStringLiteral("PRAGMA table_info(%1)").arg(TableOf(entity.name)));
            while (ok && columns.Ok() && sqlite3_step(*columns) == SQLITE_ROW)
                have << columns.Read(1, ObjectModel::Type::String).toString();
        }
        for (const ObjectModel::Attribute& attribute : entity.attributes) {
            if (!ok) break;
            // With a_title in the file and title and body in the model, just a_body is added, and
            // existing rows read as NULL there, not as the attribute's initial value. Names alone
            // are compared, so an attribute whose type changed keeps its old column type.
            if (have.contains(QStringLiteral("a_") + attribute.name)) continue;
            ok = Exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                          .arg(TableOf(entity.name), Column(attribute.name),
                               QString::fromLatin1(SqlType(attribute.type))),
                      &error);
        }
    }
    if (!ok || !Exec(QStringLiteral("COMMIT"), &error)) {
        // Needed after a failed COMMIT as well, which can leave the transaction open. No error
        // pointer is passed, so the first reason survives for the message.
        Exec(QStringLiteral("ROLLBACK"));
        return {OpenStatus::Failed, QStringLiteral("%1: %2").arg(iPath, error)};
    }
    // A new store starts at the model's version, so OpenFile runs no upgrade on it.
    if (tables == 0) *storedVersion = iModel->Version();
    return {OpenStatus::Ok, {}};
}

// Works in two passes. A parent may sit in another entity's table or come later than its child, so
// the first pass makes the objects and notes parent ids, and the second links them once iById is
// complete.
bool ObjectStore::LoadObjects(QString* error) {
    QHash<StoredObject*, qint64> parents;
    for (const ObjectModel::Entity& entity : iModel->Entities()) {
        QStringList columns{QStringLiteral("id"), QStringLiteral("parent")};
        for (const ObjectModel::Attribute& attribute : entity.attributes)
            columns << Column(attribute.name);
        Statement select(
            iDb,
            QStringLiteral("SELECT %1 FROM %2").arg(columns.join(QLatin1Char(',')), TableOf(entity.name)));
        if (!select.Ok()) {
            if (error) *error = LastError();
            return false;
        }
        int step;
        while ((step = sqlite3_step(*select)) == SQLITE_ROW) {
            StoredObject* object = Make(entity);
            object->iId = sqlite3_column_int64(*select, 0);
            for (qsizetype i = 0; i < entity.attributes.size(); ++i) {
                const ObjectModel::Attribute& attribute = entity.attributes[i];
                // Columns 0 and 1 are id and parent, so attribute 0 is read from column 2, in the
                // order the SELECT was built.
                object->iValues.insert(attribute.name, select.Read(int(i) + 2, attribute.type));
            }
            // The committed copy is what Rollback returns to.
            object->iCommitted = object->iValues;
            if (sqlite3_column_type(*select, 1) != SQLITE_NULL)
                parents.insert(object, sqlite3_column_int64(*select, 1));
            // A table's primary key keeps ids apart within one entity, but the store needs them
            // unique across entities because iById has one entry per id. The new object is not in
            // iObjects yet, so it is deleted here.
            if (iById.contains(object->iId)) {
                if (error) *error = QStringLiteral("two objects have the id %1").arg(object->iId);
                delete object;
                return false;
            }
            iById.insert(object->iId, object);
            iObjects << object;
            // If the counter says 5 but a row has id 9, the next id becomes 10 and no existing id
            // is handed out.
            iNextId = qMax(iNextId, object->iId + 1);
        }
        if (step != SQLITE_DONE) {
            if (error) *error = LastError();
            return false;
        }
    }
    // Rows arrive grouped by entity. Sorting by id restores the order of creation, which Insert
    // then keeps by appending ever higher ids.
    std::sort(iObjects.begin(), iObjects.end(),
              [](StoredObject* a, StoredObject* b) { return a->iId < b->iId; });
    for (StoredObject* object : iObjects) {
        // A parent that is gone leaves its child without one.
        StoredObject* parent = iById.value(parents.value(object, 0), nullptr);
        // An object listed among its own children would make no tree, so a row naming itself as
        // parent gets none.
        if (parent == object) parent = nullptr;
        object->iParent = parent;
        object->iCommittedParent = parent ? parent->iId : 0;
        if (parent) parent->iChildren << object;
    }
    iSavedNextId = iNextId;
    // Waits until values and links are set on all objects, so a hook can follow parents and
    // children.
    for (StoredObject* object : iObjects)
        object->AwakeFromFetch();
    return true;
}

// Frees the objects whether saved or not, so pointers from earlier fetches end here. A notice
// already scheduled still fires, but finds empty lists and emits nothing. The path and the
// identity stay as they were.
void ObjectStore::Close() {
    qDeleteAll(iObjects);
    qDeleteAll(iGraveyard);
    iObjects.clear();
    iGraveyard.clear();
    iById.clear();
    iNoticeInserted.clear();
    iNoticeUpdated.clear();
    iNoticeDeleted.clear();
    if (!iDb) return;
    // The log goes back into the file, so the file alone holds the store.
    if (!iReadOnly) sqlite3_wal_checkpoint_v2(iDb, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    iReadOnly = false;
    sqlite3_close_v2(iDb);
    iDb = nullptr;
}

// Uses the entity's own factory and falls back to a plain StoredObject when there is none or it
// gives null. The object is not registered; the caller sets its id and adds it to iObjects and
// iById.
StoredObject* ObjectStore::Make(const ObjectModel::Entity& entity) {
    StoredObject* object = entity.make ? entity.make() : nullptr;
    if (!object) object = new StoredObject;
    object->iStore = this;
    object->iEntity = entity.name;
    return object;
}

// Works in memory alone, so it also succeeds in a store opened to read only, where Save will
// refuse. The id is used up at once, whether or not the object is ever saved.
StoredObject* ObjectStore::Insert(const QString& entityName) {
    const ObjectModel::Entity* entity = iModel->FindEntity(entityName);
    if (!entity || !iDb) return nullptr;
    StoredObject* object = Make(*entity);
    object->iId = iNextId++;
    for (const ObjectModel::Attribute& attribute : entity->attributes)
        object->iValues.insert(attribute.name, ObjectModel::Coerced(attribute.type, attribute.initial));
    object->iCommitted = object->iValues;
    object->iInserted = true;
    iObjects << object;
    iById.insert(object->iId, object);
    iNoticeInserted << object;
    ScheduleNotice();
    // Comes last, when the object is registered and marked as inserted, so values set by the hook
    // are part of the pending insert and do not mark it as updated.
    object->AwakeFromInsert();
    return object;
}

// Marks the object and everything below it but leaves the links and iObjects alone, so Rollback
// can bring them back. The first test skips branches already marked and ends the recursion if one
// is met again.
void ObjectStore::DeleteTree(StoredObject* object) {
    if (object->iDeleted) return;
    object->iDeleted = true;
    iNoticeDeleted << object;
    for (StoredObject* child : object->iChildren)
        DeleteTree(child);
}

void ObjectStore::Delete(StoredObject* object) {
    if (!object || object->iStore != this) return;
    DeleteTree(object);
    ScheduleNotice();
}

// Walks all objects in id order; an empty test accepts each one. The test runs during the walk, so
// it must not insert objects or save.
QList<StoredObject*> ObjectStore::Fetch(const QString& entity,
                                        const std::function<bool(const StoredObject*)>& test) const {
    QList<StoredObject*> found;
    for (StoredObject* object : iObjects)
        if (!object->iDeleted && object->iEntity == entity && (!test || test(object))) found << object;
    return found;
}

StoredObject* ObjectStore::FetchFirst(const QString& entity,
                                      const std::function<bool(const StoredObject*)>& test) const {
    for (StoredObject* object : iObjects)
        if (!object->iDeleted && object->iEntity == entity && (!test || test(object))) return object;
    return nullptr;
}

// An object whose deletion is pending is hidden here although it is still in iById, and is found
// again after a Rollback.
StoredObject* ObjectStore::ObjectWithId(qint64 id) const {
    StoredObject* object = iById.value(id, nullptr);
    return object && !object->iDeleted ? object : nullptr;
}

// Built from the arguments alone, without a check that such an object exists. It works for as long
// as the identity is known.
QUrl ObjectStore::URIFor(const QString& entity, qint64 id) const {
    if (iIdentity.isEmpty()) return QUrl();
    QUrl uri;
    uri.setScheme(QString::fromLatin1(kScheme));
    uri.setHost(iIdentity);
    uri.setPath(QStringLiteral("/%1/p%2").arg(entity).arg(id));
    return uri;
}

bool ObjectStore::IsObjectURI(const QUrl& uri) {
    return uri.isValid() && uri.scheme() == QLatin1String(kScheme);
}

// For "/Note/p7" the parts are Note and p7, and the id is 7. The entity has to match the object
// found under that id, so "/Other/p7" gives null.
StoredObject* ObjectStore::ObjectWithURI(const QUrl& uri) const {
    if (!IsObjectURI(uri) || iIdentity.isEmpty() || uri.host().compare(iIdentity, Qt::CaseInsensitive) != 0)
        return nullptr;
    const QStringList parts = uri.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() != 2 || !parts[1].startsWith(QLatin1Char('p'))) return nullptr;
    bool ok = false;
    const qint64 id = parts[1].mid(1).toLongLong(&ok);
    if (!ok) return nullptr;
    StoredObject* object = ObjectWithId(id);
    return object && object->iEntity == parts[0] ? object : nullptr;
}

bool ObjectStore::HasChanges() const {
    for (StoredObject* object : iObjects)
        if (object->iInserted || object->iDeleted || object->iUpdated) return true;
    return false;
}

// An inserted object is not marked as updated, since Save writes its current values with the
// INSERT anyway. It still enters the notice list, where repeats are allowed because PostNotice
// removes them. ValueChanged goes out at once, after the flag is set.
void ObjectStore::NoteValueChanged(StoredObject* object, const QString& key, const QVariant& oldValue) {
    if (!object->iUpdated && !object->iInserted) {
        object->iUpdated = true;
    }
    iNoticeUpdated << object;
    ScheduleNotice();
    Q_EMIT ValueChanged(object, key, oldValue);
}

// Writes the whole row, not just the changed values. Both forms of SQL take their parameters in
// one order, parent, attributes, then id, so one binding sequence serves them. The table declares
// no foreign key, so a child may be written before its parent.
bool ObjectStore::WriteObject(StoredObject* object, bool insert, QString* error) {
    const ObjectModel::Entity* entity = iModel->FindEntity(object->iEntity);
    if (!entity) return true;
    QStringList columns{QStringLiteral("parent")};
    for (const ObjectModel::Attribute& attribute : entity->attributes)
        columns << Column(attribute.name);
    QString sql;
    if (insert) {
        QStringList marks;
        // Runs one past the columns to make a mark for the id: two attributes and parent give
        // three columns and four marks, with the id bound at index 4.
        for (qsizetype i = 0; i <= columns.size(); ++i)
            marks << QStringLiteral("?");
        sql = QStringLiteral("INSERT INTO %1 (%2, id) VALUES (%3)")
                  .arg(TableOf(entity->name), columns.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
    } else {
        for (QString& column : columns)
            column += QStringLiteral(" = ?");
        sql = QStringLiteral("UPDATE %1 SET %2 WHERE id = ?")
                  .arg(TableOf(entity->name), columns.join(QLatin1Char(',')));
    }
    Statement statement(iDb, sql);
    if (!statement.Ok()) {
        if (error) *error = LastError();
        return false;
    }
    int index = 1;
    statement.Bind(index++, ObjectModel::Type::Integer,
                   object->iParent ? QVariant(object->iParent->iId) : QVariant());
    for (const ObjectModel::Attribute& attribute : entity->attributes)
        statement.Bind(index++, attribute.type, object->iValues.value(attribute.name));
    statement.Bind(index, ObjectModel::Type::Integer, object->iId);
    if (sqlite3_step(*statement) != SQLITE_DONE) {
        if (error) *error = LastError();
        return false;
    }
    return true;
}

// The flags on the objects are left alone until COMMIT has succeeded, so a failed save leaves the
// same changes pending for another try.
bool ObjectStore::Save(QString* error) {
    if (!iDb || iReadOnly) {
        if (error) *error = iDb ? QStringLiteral("the store is open to read only") : QStringLiteral("the store is not open");
        return false;
    }
    // The counter matters even without changes. If Insert hands out 8 and Rollback drops the
    // object, the counter is 9 against a saved 8, and writing it keeps 8 from being given out
    // again after the next opening.
    if (!HasChanges() && iNextId == iSavedNextId) return true;
    QString why;
    if (!Exec(QStringLiteral("BEGIN IMMEDIATE"), &why)) {
        if (error) *error = why;
        return false;
    }
    bool ok = true;
    for (StoredObject* object : iObjects) {
        if (!ok) break;
        if (object->iDeleted) {
            // Inserted and deleted between two saves, it has no row to remove.
            if (object->iInserted) continue;
            Statement remove(iDb,
                             QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(TableOf(object->iEntity)));
            remove.Bind(1, ObjectModel::Type::Integer, object->iId);
            ok = remove.Ok() && sqlite3_step(*remove) == SQLITE_DONE;
            if (!ok) why = LastError();
        } else if (object->iInserted || object->iUpdated) {
            ok = WriteObject(object, object->iInserted, &why);
        }
    }
    if (ok) {
        Statement next(iDb, QStringLiteral("UPDATE %1 SET value = ? WHERE key = 'nextId'").arg(kMetaTable));
        next.Bind(1, ObjectModel::Type::Integer, iNextId);
        ok = next.Ok() && sqlite3_step(*next) == SQLITE_DONE;
        if (!ok) why = LastError();
    }
    if (!ok || !Exec(QStringLiteral("COMMIT"), &why)) {
        Exec(QStringLiteral("ROLLBACK"));
        if (error) *error = why;
        return false;
    }
    iSavedNextId = iNextId;
    // A copy, because Discard takes objects out of iObjects during the loop.
    const QList<StoredObject*> objects = iObjects;
    for (StoredObject* object : objects) {
        if (object->iDeleted) {
            Discard(object);
            continue;
        }
        object->iCommitted = object->iValues;
        object->iCommittedParent = object->iParent ? object->iParent->iId : 0;
        object->iInserted = false;
        object->iUpdated = false;
    }
    Q_EMIT DidSave();
    return true;
}

// Takes the object out of the store's lists and cuts its links both ways, so no remaining object
// points to it. The memory is not freed here.
void ObjectStore::Discard(StoredObject* object) {
    iObjects.removeAll(object);
    iById.remove(object->iId);
    if (object->iParent) object->iParent->iChildren.removeAll(object);
    for (StoredObject* child : object->iChildren)
        if (child->iParent == object) child->iParent = nullptr;
    object->iDeleted = true;
    iNoticeDeleted << object;
    // Callers of this turn may still hold it; it goes after the notice that tells of it.
    iGraveyard << object;
    ScheduleNotice();
}

// Restores values, flags and links from the committed copies. Inserted objects have no saved state
// to return to, so they are discarded first. The changes are told through ObjectsDidChange;
// ValueChanged is not emitted for them.
void ObjectStore::Rollback() {
    const QList<StoredObject*> objects = iObjects;
    for (StoredObject* object : objects)
        if (object->iInserted) Discard(object);
    for (StoredObject* object : iObjects) {
        // Noted before the flags are cleared, as they are what tells which objects change back.
        if (object->iDeleted || object->iUpdated) iNoticeUpdated << object;
        object->iValues = object->iCommitted;
        object->iDeleted = false;
        object->iUpdated = false;
        object->iChildren.clear();
    }
    // A second loop, because the first one empties each list of children: linking there would lose
    // children attached to a parent that comes later.
    for (StoredObject* object : iObjects) {
        StoredObject* parent =
            object->iCommittedParent ? iById.value(object->iCommittedParent, nullptr) : nullptr;
        object->iParent = parent;
        if (parent) parent->iChildren << object;
    }
    // The counter does not go back to the saved value, so ids of discarded objects stay used.
    iNextId = qMax(iNextId, iSavedNextId);
    ScheduleNotice();
}

// The flag joins any number of changes in one turn into a single notice. The timer is tied to this
// object, so nothing fires after the store is destroyed.
void ObjectStore::ScheduleNotice() {
    if (iNoticeScheduled) return;
    iNoticeScheduled = true;
    QTimer::singleShot(0, this, [this] { PostNotice(); });
}

void ObjectStore::PostNotice() {
    // Reset before the signal, so that changes made by a receiver schedule a notice of their own.
    iNoticeScheduled = false;
    // Leaves out objects destroyed in the meantime, whose pointers are null by now, and repeated
    // entries.
    auto live = [](const QList<QPointer<StoredObject>>& list) {
        QList<StoredObject*> objects;
        for (const QPointer<StoredObject>& object : list)
            if (object && !objects.contains(object.data())) objects << object.data();
        return objects;
    };
    // Each object ends up in one list, with deleted before inserted before updated. If A is
    // inserted and changed while B is inserted and deleted, A is told as inserted and B as
    // deleted.
    const QList<StoredObject*> deleted = live(iNoticeDeleted);
    QList<StoredObject*> inserted, updated;
    for (StoredObject* object : live(iNoticeInserted))
        if (!deleted.contains(object)) inserted << object;
    for (StoredObject* object : live(iNoticeUpdated))
        if (!deleted.contains(object) && !inserted.contains(object)) updated << object;
    // Emptied before the signal goes out; what receivers change is collected afresh for the next
    // notice.
    iNoticeInserted.clear();
    iNoticeUpdated.clear();
    iNoticeDeleted.clear();
    if (!inserted.isEmpty() || !updated.isEmpty() || !deleted.isEmpty())
        Q_EMIT ObjectsDidChange(inserted, updated, deleted);
    // Freed after the signal because its deleted list holds plain pointers to these objects.
    // Receivers must not keep those pointers once they return.
    const QList<StoredObject*> graveyard = std::exchange(iGraveyard, {});
    qDeleteAll(graveyard);
}
