/*
 * Keeps a property-list file of key records and answers two kinds of callers from it. Menus read a
 * cached list that each change drops; workers read the file afresh, fetch the pass phrase from the
 * secret store and then load the key file. Imports check the key file, choose an id, write any
 * pass phrase and only then append the record. Workers reach the secret store through a shared
 * State that can outlive its owner, so its pointer is read under the State's lock.
 */
#include "clients/sftp/NSshKeys.h"

#include "common/base/NAppHelp.h"
#include "common/base/NServiceLog.h"
#include "engine/core/EngineClock.h"
#include "platform/Localization.h"
#include "platform/PropertyList.h"
#include "platform/SecretStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <QUrl>
#include <QVariantMap>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// These keys serve both the file's records and the maps Keys() returns. A record without kAccount
// is a key without a pass phrase.
const QString kId = QStringLiteral("w0");
const QString kName = QStringLiteral("w3");
const QString kPath = QStringLiteral("w4");
const QString kAccount = QStringLiteral("w5");

// The one store of the process, for the workers; and the list for menus.
std::mutex gCurrentLock;
// Guards gKeyList. An unset optional means the file has to be read again, which differs from a
// list that was read and is empty.
std::mutex gListLock;
std::optional<QVariantList> gKeyList;

// One per thread, so a worker reads the reason for its own last retrieval without a lock.
thread_local QString tRetrievalError;

qint64 SecondsSince2001() {
    // The Unix time of the epoch, 978307200, worked out once; a wall time of 978307260 therefore
    // gives 60.
    static const qint64 k2001 =
        QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
    return static_cast<qint64>(EngineClock::WallTime()) - k2001;
}

QString AccountFor(qint64 id) {
    return QStringLiteral("ssh-key-%1").arg(id);
}

// Called after the store file is written, so that the next Keys() reads the new contents.
void DropList() {
    std::lock_guard lock(gListLock);
    gKeyList.reset();
}

// The store's array: empty when there is no file; nothing when it cannot be read.
std::optional<QVariantList> ReadStore() {
    // Callers that change the store must stop on nullopt. Taking it for an empty list would
    // overwrite an unreadable file with just the new record.
    const QString path = NSshKeys::StoreFilePath();
    if (!QFileInfo::exists(path)) return QVariantList();
    const PropertyList::ReadResult read = PropertyList::ReadFile(path);
    if (!read.Ok() || read.value.typeId() != QMetaType::QVariantList) return std::nullopt;
    return read.value.toList();
}

bool WriteStore(const QVariantList& keys, QString* error) {
    const QString path = NSshKeys::StoreFilePath();
    if (keys.isEmpty()) {
        // An empty store is a missing file.
        if (QFile::exists(path) && !QFile::remove(path)) {
            if (error) *error = path;
            return false;
        }
        return true;
    }
    return PropertyList::WriteFile(path, keys, PropertyList::Format::Xml, error);
}

std::optional<QVariantMap> FindKey(qint64 id) {
    // 0 is the "no key" answer of DecodedSshKeyId, and toLongLong() also gives 0 for a value that
    // is no number, so it must not match a damaged record.
    if (id == 0) return std::nullopt;
    const std::optional<QVariantList> keys = ReadStore();
    if (!keys) return std::nullopt;
    for (const QVariant& item : *keys) {
        const QVariantMap entry = item.toMap();
        if (entry.contains(kId) && entry.value(kId).toLongLong() == id) return entry;
    }
    return std::nullopt;
}

// The file's bytes when it is a regular file of an admitted size (read without following a
// link swapped in after the check); otherwise nothing, with the reason.
std::optional<QByteArray> ReadKeyFile(const QString& path, QString* why) {
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. The type is checked on the descriptor
    // afterwards, so the check and the read concern the same file.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *why = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *why = path + QStringLiteral(": not a file");
        return std::nullopt;
    }
    if (st.st_size < 1 || st.st_size > NSshKeys::kMaxKeyFileSize) {
        ::close(fd);
        *why = path + QStringLiteral(": %1 bytes; a key file has 1 to %2")
                          .arg(st.st_size)
                          .arg(NSshKeys::kMaxKeyFileSize);
        return std::nullopt;
    }
    QByteArray bytes(static_cast<qsizetype>(st.st_size), '\0');
    qsizetype done = 0;
    // read may deliver less than asked, so it is repeated until the size from fstat is reached. An
    // interrupted call is retried; an error or an early end of file leaves done short, and the
    // partial bytes are refused below.
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    ::close(fd);
    if (done != bytes.size()) {
        explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
        *why = path + QStringLiteral(": the file could not be read whole");
        return std::nullopt;
    }
    return bytes;
}

} // namespace

// What the workers share with the owner: the secret store (gone once the owner is), and the
// pass phrases read so far.
struct NSshKeys::State {
    // Guards the fields below. Workers and the owner take it before they look at secrets, because
    // the destructor clears that pointer under it.
    std::mutex lock;
    SecretStore* secrets = nullptr;
    bool alive = true;
    qint64 lastId = 0; // the last id handed out, so that two imports never share one
    struct Known {
        qint64 id;
        QByteArray passphrase;
    };
    std::vector<Known> passphrases;

    // The caller holds the lock. The bytes are zeroed with explicit_bzero, which the compiler may
    // not drop as it may a memset before a release.
    void Forget() {
        for (Known& known : passphrases)
            explicit_bzero(known.passphrase.data(), static_cast<size_t>(known.passphrase.size()));
        passphrases.clear();
    }
};

namespace {
std::shared_ptr<NSshKeys::State>* gCurrent = nullptr;
}

// Publishes the new State as the one Current() hands to workers. The outer pointer is made once
// and never deleted, so no static destructor runs on it at exit.
NSshKeys::NSshKeys(SecretStore* secrets) : iState(std::make_shared<State>()) {
    iState->secrets = secrets;
    NServiceLog::Created(QStringLiteral("NSshKeys"));
    std::lock_guard lock(gCurrentLock);
    if (!gCurrent) gCurrent = new std::shared_ptr<State>();
    *gCurrent = iState;
}

NSshKeys::~NSshKeys() {
    {
        // A worker may still hold the State, so it is marked closed under its lock instead of
        // relying on its destruction.
        std::lock_guard lock(iState->lock);
        iState->alive = false;
        iState->secrets = nullptr;
        iState->Forget();
    }
    std::lock_guard lock(gCurrentLock);
    // Only this object's own State is withdrawn; one published by a later object stays.
    if (gCurrent && *gCurrent == iState) gCurrent->reset();
}

std::shared_ptr<NSshKeys::State> NSshKeys::Current() {
    // Returns a copy of the shared pointer, which keeps the State alive while the worker waits,
    // even if the owner goes meanwhile.
    std::lock_guard lock(gCurrentLock);
    return gCurrent ? *gCurrent : nullptr;
}

QString NSshKeys::StoreFilePath() {
    return NAppHelp::ApplicationSupportFolder() + QLatin1Char('/') + QLatin1String(kStoreFileName);
}

QString NSshKeys::LastRetrievalError() {
    return tRetrievalError;
}

// ===== The list for menus ===========================================================================

QVariantList NSshKeys::Keys() {
    std::lock_guard lock(gListLock);
    if (gKeyList) return *gKeyList;
    QVariantList list;
    if (const std::optional<QVariantList> keys = ReadStore()) {
        for (const QVariant& item : *keys) {
            const QVariantMap entry = item.toMap();
            const QString name = entry.value(kName).toString();
            // Records without an id or a name are left out of the menus but stay in the file, and
            // FindKey still finds one that has an id but no name.
            if (!entry.contains(kId) || name.isEmpty()) continue;
            list.append(QVariantMap{{kId, entry.value(kId).toLongLong()}, {kName, name}});
        }
    }
    gKeyList = list;
    return list;
}

QString NSshKeys::NameForId(qint64 id) {
    if (id == 0) return QString();
    for (const QVariant& item : Keys()) {
        const QVariantMap entry = item.toMap();
        if (entry.value(kId).toLongLong() == id) return entry.value(kName).toString();
    }
    return QString();
}

// ===== Changes ======================================================================================

void NSshKeys::Finish(const ImportDone& done, const ImportResult& result) {
    if (!done) return;
    // Queued on the application object, so even a refusal found at once reaches done only after
    // StoreKey has returned. Both arguments are captured by value because the caller's are gone by
    // then.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [done, result] { done(result); }, Qt::QueuedConnection);
}

void NSshKeys::StoreKey(const QVariantList& arguments, ImportDone done) {
    if (arguments.size() < 3) return;
    const QVariant& file = arguments.at(0);
    const QString path = file.typeId() == QMetaType::QUrl ? file.toUrl().toLocalFile() : file.toString();
    StoreKey(path, arguments.at(1).toString(), arguments.at(2).toString(), std::move(done));
}

void NSshKeys::StoreKey(const QString& path, const QString& passphrase, const QString& name,
                        ImportDone done) {
    // Holds its own copy of done, since the secret store's callback may call it after StoreKey has
    // ended.
    auto refuse = [done](const QString& why) {
        ImportResult result;
        result.message = Localization::Text(QStringLiteral(MLOC("Cant't retrive the key file")));
        result.informative =
            Localization::Text(QStringLiteral(MLOC("This key can't be used by Morlu FTP."))) +
            QLatin1Char('\n') + why;
        Finish(done, result);
    };

    const QFileInfo info(path);
    QString why;
    std::optional<QByteArray> bytes = ReadKeyFile(info.absoluteFilePath(), &why);
    if (!bytes) return refuse(why);
    // Looks for the words of a PEM header, such as "BEGIN RSA PRIVATE KEY". The contents serve
    // this test alone and are zeroed next; the record keeps just the path.
    const bool looksLikeKey = bytes->contains("PRIVATE KEY");
    explicit_bzero(bytes->data(), static_cast<size_t>(bytes->size()));
    if (!looksLikeKey) return refuse(Localization::Text(QStringLiteral(MLOC("SshKeyNotAPrivateKey"))));
    // Tested before any pass phrase is written, so an unreadable store ends the import without
    // leaving a secret behind.
    if (!ReadStore()) return refuse(StoreFilePath() + QStringLiteral(": the key store cannot be read"));

    QString shown = name.trimmed();
    // "/keys/site.pem" is shown as "site". For ".pem" the base name is empty, and the whole file
    // name is used.
    if (shown.isEmpty()) shown = info.completeBaseName();
    if (shown.isEmpty()) shown = info.fileName();

    // The id: the import's second since 2001, unless a key of this or a later second exists.
    qint64 id = SecondsSince2001();
    {
        const std::optional<QVariantList> keys = ReadStore();
        for (const QVariant& item : *keys)
            id = std::max(id, item.toMap().value(kId).toLongLong() + 1);
        // lastId covers imports whose pass phrase is still being written and which the file does
        // not list yet. With second 800 and a stored id 800, the first import takes 801; another
        // in that second takes 802, even if 801 is not recorded yet.
        std::lock_guard lock(iState->lock);
        id = std::max(id, iState->lastId + 1);
        iState->lastId = id;
    }

    QVariantMap record{{kId, id}, {kName, shown}, {kPath, info.absoluteFilePath()}};
    // Weak, so that a pending write does not keep the State alive; once it has expired, the
    // callbacks return without recording or reporting anything.
    std::weak_ptr<State> weak = iState;
    // Copies record as it is here, before the account is added below, so a key without a pass
    // phrase gets no "w5" entry.
    auto record_key = [weak, record, id, refuse, done]() {
        if (weak.expired()) return;
        std::optional<QVariantList> keys = ReadStore();
        if (!keys) return refuse(StoreFilePath() + QStringLiteral(": the key store cannot be read"));
        keys->append(record);
        QString error;
        if (!WriteStore(*keys, &error)) return refuse(error);
        DropList();
        ImportResult result;
        result.ok = true;
        result.id = id;
        Finish(done, result);
    };

    if (passphrase.isEmpty()) return record_key();

    SecretStore* secrets = nullptr;
    {
        std::lock_guard lock(iState->lock);
        secrets = iState->secrets;
    }
    if (!secrets) return refuse(Localization::Text(QStringLiteral(MLOC("SshKeyNoSecretStore"))));
    // Has to come before the callback is made, because the callback captures a copy of record.
    record.insert(kAccount, AccountFor(id));
    const QString account = AccountFor(id);
    secrets->Write(
        account, passphrase, [weak, record, account, id, refuse, done](const SecretStore::Result& written) {
            if (weak.expired()) return;
            if (!written.Ok()) {
                return refuse(Localization::Text(QStringLiteral(MLOC("SshKeyPassphraseNotStored"))) +
                              QStringLiteral(" ") + written.error);
            }
            // Read again here, since another import, a removal or a rename may have changed the
            // file while the write was pending; an older list would undo that change.
            std::optional<QVariantList> keys = ReadStore();
            QString error;
            if (!keys) error = StoreFilePath() + QStringLiteral(": the key store cannot be read");
            if (keys) {
                keys->append(record);
                if (WriteStore(*keys, &error)) {
                    DropList();
                    ImportResult result;
                    result.ok = true;
                    result.id = id;
                    Finish(done, result);
                    return;
                }
            }
            // The record could not be written: its pass phrase must not stay behind.
            if (auto state = weak.lock()) {
                // The destructor clears secrets under this lock, so the test and the call have to
                // share it.
                std::lock_guard lock(state->lock);
                if (state->secrets) state->secrets->Remove(account);
            }
            refuse(error);
        });
}

void NSshKeys::RemoveKey(qint64 id) {
    std::optional<QVariantList> keys = ReadStore();
    if (!keys) return;
    QString account;
    for (qsizetype i = 0; i < keys->size(); ++i) {
        const QVariantMap entry = keys->at(i).toMap();
        if (entry.contains(kId) && entry.value(kId).toLongLong() == id) {
            // Stays empty for a key without a pass phrase, and then no secret is removed below.
            account = entry.value(kAccount).toString();
            keys->removeAt(i);
            break;
        }
    }
    WriteStore(*keys, nullptr);
    DropList();
    std::lock_guard lock(iState->lock);
    // Drops the remembered pass phrases of all keys, not just this one; the others are asked from
    // the secret store again at their next use.
    iState->Forget();
    if (!account.isEmpty() && iState->secrets) iState->secrets->Remove(account);
}

void NSshKeys::RenameKey(qint64 id, const QString& name) {
    std::optional<QVariantList> keys = ReadStore();
    if (!keys) return;
    for (QVariant& item : *keys) {
        QVariantMap entry = item.toMap();
        if (entry.contains(kId) && entry.value(kId).toLongLong() == id) {
            entry.insert(kName, name);
            // toMap() gives a copy, so the changed map has to be put back into the list.
            item = entry;
            break;
        }
    }
    WriteStore(*keys, nullptr);
    DropList();
}

// ===== Workers ======================================================================================

bool NSshKeys::RetriveFileToFile(qint64 id, QString* path, QByteArray* passphrase, const StopTest& stop) {
    tRetrievalError.clear();
    // Reads the file on the worker, not the menu list, because the path and account are not in
    // that list.
    const std::optional<QVariantMap> entry = FindKey(id);
    if (!entry || entry->value(kPath).toString().isEmpty()) {
        tRetrievalError = QStringLiteral("no stored key has the id %1").arg(id);
        return false;
    }
    *path = entry->value(kPath).toString();
    passphrase->clear();
    const QString account = entry->value(kAccount).toString();
    // No account means no pass phrase: the path alone is a full answer, and the secret store is
    // not needed.
    if (account.isEmpty()) return true;

    const std::shared_ptr<State> state = Current();
    if (!state) {
        tRetrievalError = QStringLiteral("the key store is closed");
        return false;
    }
    {
        std::lock_guard lock(state->lock);
        // A pass phrase read earlier is answered from memory, which spares the user another unlock
        // request.
        for (const State::Known& known : state->passphrases) {
            if (known.id == id) {
                *passphrase = known.passphrase;
                return true;
            }
        }
    }

    // The pass phrase from the secret store, waited for here on the worker.
    struct Waiter {
        std::mutex lock;
        std::condition_variable ready;
        bool done = false;
        SecretStore::Result result;
    };
    // Shared with the callback, because this function may give up on a stop or a timeout while the
    // answer is still to come; a late answer then writes to a Waiter that still exists.
    auto waiter = std::make_shared<Waiter>();
    {
        // Held across the Read call so that the destructor cannot clear secrets between the test
        // and the use. The callback locks only the waiter, so an answer given inside the call
        // would not block on this lock.
        std::lock_guard lock(state->lock);
        if (!state->alive || !state->secrets) {
            tRetrievalError = QStringLiteral("no secret store");
            return false;
        }
        // The read lasts as long as this wait: the store's own limit is for the window's calls.
        state->secrets->Read(
            account,
            [waiter](const SecretStore::Result& result) {
                std::lock_guard guard(waiter->lock);
                waiter->result = result;
                waiter->done = true;
                waiter->ready.notify_all();
            },
            kPassphraseWait);
    }
    const double deadline = EngineClock::Monotonic() + static_cast<double>(kPassphraseWait.count());
    {
        std::unique_lock lock(waiter->lock);
        // The callback's notify ends a wait early; otherwise the loop wakes about every 100 ms, so
        // a stop request or the 60-second deadline is noticed soon after it comes.
        while (!waiter->done) {
            if (stop && stop()) {
                tRetrievalError = QStringLiteral("stopped");
                return false;
            }
            if (EngineClock::Monotonic() >= deadline) {
                tRetrievalError = QStringLiteral("the secret store did not answer in time");
                return false;
            }
            waiter->ready.wait_for(lock, std::chrono::milliseconds(100));
        }
    }
    if (!waiter->result.Ok()) {
        tRetrievalError = QStringLiteral("the pass phrase could not be read: ") + waiter->result.error;
        return false;
    }
    *passphrase = waiter->result.secret.toUtf8();
    std::lock_guard lock(state->lock);
    // Not kept once the owner is gone: its destructor has already emptied the list, and nothing
    // would clear it again. The caller still gets its pass phrase.
    if (state->alive) state->passphrases.push_back({id, *passphrase});
    return true;
}

bool NSshKeys::RetriveFileToData(qint64 id, QByteArray* data, QByteArray* passphrase, const StopTest& stop) {
    QString path;
    // The pass phrase comes first and the key file last, so the key's bytes are not in memory
    // during a wait of up to a minute.
    if (!RetriveFileToFile(id, &path, passphrase, stop)) return false;
    QString why;
    std::optional<QByteArray> bytes = ReadKeyFile(path, &why);
    if (!bytes) {
        // Without the key file the pass phrase is of no use, so it is zeroed and emptied; data is
        // left untouched.
        explicit_bzero(passphrase->data(), static_cast<size_t>(passphrase->size()));
        passphrase->clear();
        tRetrievalError = why;
        return false;
    }
    *data = std::move(*bytes);
    return true;
}
