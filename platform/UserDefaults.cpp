/*
 * Keeps settings in two layers, stored values that go to a property list file and registered
 * defaults that stay in memory; a lookup tries the stored layer first. Both layers and the save
 * flags are guarded by mutex_. A change notes the old visible value and edits the layer under the
 * lock, then releases it before the save is queued and ValueChanged is emitted. File reading and
 * writing also happen outside the lock, on a separate copy of the values.
 */
#include "platform/UserDefaults.h"

#include "platform/AppIdentity.h"
#include "platform/PropertyList.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QtDebug>
#include <cstdio>

namespace {

// A value in the form a property list gives back, so that a value reads the same before and after
// a write and a load. The value has passed PropertyList::Check.
QVariant Normalized(const QVariant& value) {
    // Containers are rebuilt recursively: a hash becomes a map and a string list a plain list.
    // Integer kinds widen to 64 bits and floats to double, so later type checks need to know few
    // types. Null strings and byte arrays become empty ones that are not null.
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = Normalized(it.value());
        return map;
    }
    case QMetaType::QVariantHash: {
        const QVariantHash hash = value.toHash();
        QVariantMap map;
        for (auto it = hash.begin(); it != hash.end(); ++it)
            map.insert(it.key(), Normalized(it.value()));
        return map;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QVariantList list = value.toList();
        for (QVariant& item : list)
            item = Normalized(item);
        return list;
    }
    case QMetaType::QString:
        return QVariant(value.toString().isNull() ? QString(QLatin1String("")) : value.toString());
    case QMetaType::Bool:
        return QVariant(value.toBool());
    case QMetaType::Double:
    case QMetaType::Float:
        return QVariant(value.toDouble());
    case QMetaType::QDateTime: {
        const qint64 ms = value.toDateTime().toMSecsSinceEpoch();
        // Times are cut to whole seconds, rounding down also before 1970: -1500 ms gives -(2499 /
        // 1000) = -2, where plain division would give -1. 1500 ms gives 1.
        const qint64 sec = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
        return QVariant(QDateTime::fromSecsSinceEpoch(sec, Qt::UTC));
    }
    case QMetaType::QByteArray:
        return QVariant(value.toByteArray().isNull() ? QByteArray("") : value.toByteArray());
    default: // integers
        return QVariant(value.toLongLong());
    }
}

// The type is compared as well, because QVariant's own comparison finds the integer 1 equal to the
// real 1.0, and such a change would go unnoticed.
bool Same(const QVariant& a, const QVariant& b) {
    return a.typeId() == b.typeId() && a == b;
}

// Booleans count as numbers, so Integer reads a stored true as 1. A string of digits does not
// count.
bool IsNumber(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

// A stored value of the wrong type does not hide a usable default: with the string "5" stored and
// 7 registered, Integer gives 7. When neither fits, the invalid QVariant turns into zero, false or
// an empty value in the caller's conversion.
template <typename Accept>
QVariant Pick(const QVariant& stored, const QVariant& registered, Accept accept) {
    if (accept(stored)) return stored;
    if (accept(registered)) return registered;
    return {};
}

} // namespace

UserDefaults::UserDefaults(const QString& filePath, QObject* parent) : QObject(parent), path_(filePath) {}

// A queued save that has not run yet is dropped with the object, so pending changes are written
// here.
UserDefaults::~UserDefaults() {
    QString error;
    if (!Synchronize(&error)) qWarning().noquote() << "User defaults not written:" << error;
}

QString UserDefaults::StandardFilePath() {
    const QString id = AppIdentity::AppId();
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') + id +
           QLatin1Char('/') + id + QStringLiteral(".plist");
}

UserDefaults& UserDefaults::Standard() {
    // The object behind this pointer is not destroyed when the program ends, so its destructor
    // does not make the last write; the aboutToQuit connection does. That connection is made only
    // if the application object exists at the first call. A failed load is logged and the object
    // is still returned, with the registered defaults to fall back on.
    static UserDefaults* standard = [] {
        auto* defaults = new UserDefaults(StandardFilePath());
        QString error;
        if (!defaults->Load(&error)) qWarning().noquote() << "User defaults not read:" << error;
        if (auto* app = QCoreApplication::instance()) {
            QObject::connect(app, &QCoreApplication::aboutToQuit, defaults, [defaults] {
                QString failure;
                if (!defaults->Synchronize(&failure))
                    qWarning().noquote() << "User defaults not written:" << failure;
            });
        }
        return defaults;
    }();
    return *standard;
}

bool UserDefaults::Load(QString* error) {
    // A missing file counts as empty settings and a success. Stored values are dropped, including
    // changes not yet written, and the defaults show through again.
    if (!QFile::exists(path_)) {
        QVariantMap before;
        QStringList keys;
        {
            std::lock_guard lock(mutex_);
            keys = stored_.keys();
            for (const QString& key : keys)
                before.insert(key, ValueLocked(key));
            stored_.clear();
            dirty_ = false;
            keepUnreadable_ = false;
        }
        EmitChanges(before, keys);
        return true;
    }
    PropertyList::ReadResult read = PropertyList::ReadFile(path_);
    // A readable file whose root is not a dictionary is treated like an unreadable one, so it too
    // is kept aside before the next write.
    if (read.Ok() && read.value.typeId() != QMetaType::QVariantMap)
        read.error = path_ + QStringLiteral(": the property list is no dictionary");
    if (!read.Ok()) {
        std::lock_guard lock(mutex_);
        // The values in memory stay as they were; the flag tells Synchronize to move the file away
        // before writing.
        keepUnreadable_ = true;
        if (error) *error = read.error;
        return false;
    }
    const QVariantMap loaded = read.value.toMap();
    QVariantMap before;
    QStringList keys;
    {
        std::lock_guard lock(mutex_);
        // The keys are the union of old and new, since a vanished key can change its visible value
        // too: {a, b} replaced by {b, c} checks a, b and c. The old values must be read before
        // stored_ is replaced.
        keys = stored_.keys();
        for (auto it = loaded.begin(); it != loaded.end(); ++it)
            if (!stored_.contains(it.key())) keys.append(it.key());
        for (const QString& key : keys)
            before.insert(key, ValueLocked(key));
        stored_ = loaded;
        dirty_ = false;
        keepUnreadable_ = false;
    }
    EmitChanges(before, keys);
    return true;
}

bool UserDefaults::Synchronize(QString* error) {
    QVariantMap snapshot;
    bool keepUnreadable = false;
    {
        std::lock_guard lock(mutex_);
        // With nothing pending the file is not touched, so repeated calls are cheap.
        if (!dirty_) return true;
        snapshot = stored_;
        keepUnreadable = keepUnreadable_;
    }
    if (keepUnreadable && QFile::exists(path_)) {
        // Never overwrite settings we could not read: the user may want them back.
        const QString kept = path_ + QStringLiteral(".unreadable");
        // Only the latest unreadable file is kept; an earlier one makes way. If the rename fails,
        // nothing is written and dirty_ stays set, so a later call tries again.
        QFile::remove(kept);
        if (std::rename(QFile::encodeName(path_).constData(), QFile::encodeName(kept).constData()) != 0) {
            if (error) *error = path_ + QStringLiteral(": the unreadable file cannot be kept aside");
            return false;
        }
        qWarning().noquote() << "Unreadable user defaults kept as" << kept;
    }
    // A failed write returns with dirty_ still set, and the changes stay pending.
    if (!PropertyList::WriteFile(path_, snapshot, PropertyList::Format::Xml, error)) return false;
    std::lock_guard lock(mutex_);
    keepUnreadable_ = false;
    // A change made while writing stays pending.
    if (stored_ == snapshot) dirty_ = false;
    return true;
}

// A default the property list format cannot hold is skipped with a warning and the rest are still
// registered. No save is scheduled, since this layer is never written. A key with a stored value
// gives no signal, because its visible value stays the same.
void UserDefaults::RegisterDefaults(const QVariantMap& defaults) {
    QVariantMap before;
    QStringList keys;
    {
        std::lock_guard lock(mutex_);
        for (auto it = defaults.begin(); it != defaults.end(); ++it) {
            QString error;
            if (!PropertyList::Check(it.value(), PropertyList::Format::Xml, &error)) {
                qWarning().noquote() << "Default not registered:" << it.key() << error;
                continue;
            }
            keys.append(it.key());
            before.insert(it.key(), ValueLocked(it.key()));
            registered_.insert(it.key(), Normalized(it.value()));
        }
    }
    EmitChanges(before, keys);
}

// The caller must hold mutex_. Unlike Pick this does not look at the type, so a stored value of
// any kind wins over the default.
QVariant UserDefaults::ValueLocked(const QString& key) const {
    auto it = stored_.constFind(key);
    if (it != stored_.constEnd()) return it.value();
    return registered_.value(key);
}

QVariant UserDefaults::Value(const QString& key) const {
    std::lock_guard lock(mutex_);
    return ValueLocked(key);
}

QVariant UserDefaults::StoredValue(const QString& key) const {
    std::lock_guard lock(mutex_);
    return stored_.value(key);
}

QVariant UserDefaults::RegisteredValue(const QString& key) const {
    std::lock_guard lock(mutex_);
    return registered_.value(key);
}

bool UserDefaults::HasStoredValue(const QString& key) const {
    std::lock_guard lock(mutex_);
    return stored_.contains(key);
}

QVariantMap UserDefaults::StoredValues() const {
    std::lock_guard lock(mutex_);
    return stored_;
}

bool UserDefaults::Bool(const QString& key) const {
    std::lock_guard lock(mutex_);
    return Pick(stored_.value(key), registered_.value(key), IsNumber).toBool();
}

qint64 UserDefaults::Integer(const QString& key) const {
    std::lock_guard lock(mutex_);
    const QVariant v = Pick(stored_.value(key), registered_.value(key), IsNumber);
    if (v.typeId() == QMetaType::Double) {
        // Out-of-range reals would be undefined as integers.
        const double d = v.toDouble();
        // Written as a negation so that NaN, which fails both comparisons, gives 0 too. The bound
        // lies just inside the 64-bit range of about 9.22e18. Reals within it are cut toward zero:
        // 2.9 gives 2 and -2.9 gives -2.
        if (!(d > -9.2e18 && d < 9.2e18)) return 0;
        return qint64(d);
    }
    return v.toLongLong();
}

double UserDefaults::Double(const QString& key) const {
    std::lock_guard lock(mutex_);
    return Pick(stored_.value(key), registered_.value(key), IsNumber).toDouble();
}

QString UserDefaults::String(const QString& key) const {
    std::lock_guard lock(mutex_);
    return Pick(stored_.value(key), registered_.value(key),
                [](const QVariant& v) { return v.typeId() == QMetaType::QString; })
        .toString();
}

QByteArray UserDefaults::Data(const QString& key) const {
    std::lock_guard lock(mutex_);
    return Pick(stored_.value(key), registered_.value(key),
                [](const QVariant& v) { return v.typeId() == QMetaType::QByteArray; })
        .toByteArray();
}

// String lists set through SetValue are found here as well, because Normalized has turned them
// into plain lists.
QVariantList UserDefaults::Array(const QString& key) const {
    std::lock_guard lock(mutex_);
    return Pick(stored_.value(key), registered_.value(key),
                [](const QVariant& v) { return v.typeId() == QMetaType::QVariantList; })
        .toList();
}

QVariantMap UserDefaults::Dictionary(const QString& key) const {
    std::lock_guard lock(mutex_);
    return Pick(stored_.value(key), registered_.value(key),
                [](const QVariant& v) { return v.typeId() == QMetaType::QVariantMap; })
        .toMap();
}

QDateTime UserDefaults::Date(const QString& key) const {
    std::lock_guard lock(mutex_);
    return Pick(stored_.value(key), registered_.value(key),
                [](const QVariant& v) { return v.typeId() == QMetaType::QDateTime; })
        .toDateTime();
}

// A value that fails the check changes nothing, and the error names the key. The value is
// normalized before it is compared or stored.
bool UserDefaults::SetValue(const QString& key, const QVariant& value, QString* error) {
    QString reason;
    if (!PropertyList::Check(value, PropertyList::Format::Xml, &reason)) {
        if (error) *error = key + QStringLiteral(": ") + reason;
        return false;
    }
    const QVariant normalized = Normalized(value);
    QVariantMap before;
    {
        std::lock_guard lock(mutex_);
        before.insert(key, ValueLocked(key));
        auto it = stored_.constFind(key);
        // The comparison is with the stored layer only. Setting a value equal to the default
        // therefore still stores and saves it, so it outlives a later change of the default, but
        // no signal follows because the visible value is the same.
        if (it != stored_.constEnd() && Same(it.value(), normalized)) return true;
        stored_.insert(key, normalized);
        dirty_ = true;
    }
    ScheduleSave();
    EmitChanges(before, {key});
    return true;
}

// The default becomes visible again. If it equals the removed value, the file is rewritten but no
// signal is sent.
void UserDefaults::Remove(const QString& key) {
    QVariantMap before;
    {
        std::lock_guard lock(mutex_);
        if (!stored_.contains(key)) return;
        before.insert(key, ValueLocked(key));
        stored_.remove(key);
        dirty_ = true;
    }
    ScheduleSave();
    EmitChanges(before, {key});
}

void UserDefaults::ScheduleSave() {
    {
        std::lock_guard lock(mutex_);
        // Changes made before the queued save runs share it: ten calls of SetValue in a row lead
        // to one write. The save runs on this object's thread, whichever thread made the change,
        // and needs its event loop.
        if (saveScheduled_) return;
        saveScheduled_ = true;
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            {
                std::lock_guard lock(mutex_);
                // Cleared before the write, so that a change made while writing queues a save of
                // its own.
                saveScheduled_ = false;
            }
            QString error;
            if (!Synchronize(&error)) qWarning().noquote() << "User defaults not written:" << error;
        },
        Qt::QueuedConnection);
}

// Value takes mutex_ itself, so callers release the lock first. The old value is compared with the
// one visible now, and a key absent both times gives no signal. Emitting outside the lock lets a
// directly connected slot read or change settings.
void UserDefaults::EmitChanges(const QVariantMap& before, const QStringList& keys) {
    for (const QString& key : keys) {
        if (!Same(before.value(key), Value(key))) Q_EMIT ValueChanged(key);
    }
}
