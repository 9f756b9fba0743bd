// The user defaults: a typed key-value store kept in one XML property list, with registered
// defaults that answer for keys nothing was stored under, and a change signal per key.
//
// Reads may come from any thread; changes come from the thread that owns the object (the main
// thread for the standard store). Changes are written on the next turn of the owner's event loop,
// by Synchronize(), and when the object goes; every write replaces the file atomically.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <mutex>

class UserDefaults : public QObject {
    Q_OBJECT
public:
    explicit UserDefaults(const QString& filePath, QObject* parent = nullptr);
    ~UserDefaults() override;

    // $XDG_CONFIG_HOME/org.morlu.MorluFTP/org.morlu.MorluFTP.plist
    static QString StandardFilePath();
    // The process's store at StandardFilePath(), made and loaded by the first call (on the main
    // thread); it writes pending changes when the application quits.
    static UserDefaults& Standard();

    QString FilePath() const { return path_; }

    // Replaces the stored values by those of the file. A missing file counts as empty. A file that
    // cannot be read leaves the values as they were and gives false with the reason; the next write
    // then keeps that file beside the new one as "<name>.unreadable".
    bool Load(QString* error = nullptr);
    // Writes the stored values now when anything changed since the last write.
    bool Synchronize(QString* error = nullptr);

    // Values that answer for keys without a stored value; kept in memory only.
    void RegisterDefaults(const QVariantMap& defaults);

    // The stored value, else the registered one, else an invalid QVariant. Values come back in their
    // property-list form: QVariantMap, QVariantList, QString, qint64, double, bool, QDateTime (UTC,
    // whole seconds) or QByteArray.
    QVariant Value(const QString& key) const;
    QVariant StoredValue(const QString& key) const;
    QVariant RegisteredValue(const QString& key) const;
    bool HasStoredValue(const QString& key) const;
    QVariantMap StoredValues() const;

    // Typed reads: a stored value of another kind is passed over for the registered value, and a
    // registered value of another kind for the empty one (false, 0, "", ...). Booleans, integers
    // and reals all count as numbers.
    bool Bool(const QString& key) const;
    qint64 Integer(const QString& key) const;
    double Double(const QString& key) const;
    QString String(const QString& key) const;
    QByteArray Data(const QString& key) const;
    QVariantList Array(const QString& key) const;
    QVariantMap Dictionary(const QString& key) const;
    QDateTime Date(const QString& key) const;

    // Stores the value in its property-list form. A value a property list cannot hold (see
    // PropertyList) is refused: false with the reason, and the stored value stays.
    bool SetValue(const QString& key, const QVariant& value, QString* error = nullptr);
    void Remove(const QString& key);

    // Calls the function (in the context's thread) whenever the value of the key changes.
    template <typename Function>
    QMetaObject::Connection Observe(const QString& key, const QObject* context, Function function) {
        return connect(this, &UserDefaults::ValueChanged, context, [key, function](const QString& changed) {
            if (changed == key) function();
        });
    }

Q_SIGNALS:
    // The value that Value(key) gives has changed (by a set, a removal, a load or a registration).
    void ValueChanged(const QString& key);

private:
    QVariant ValueLocked(const QString& key) const;
    void ScheduleSave();
    void EmitChanges(const QVariantMap& before, const QStringList& keys);

    const QString path_;
    mutable std::mutex mutex_;
    QVariantMap stored_;
    QVariantMap registered_;
    bool dirty_ = false;
    bool saveScheduled_ = false;
    bool keepUnreadable_ = false;
};
