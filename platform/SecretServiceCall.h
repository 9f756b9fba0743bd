// One call of the secret store to the desktop's Secret Service (org.freedesktop.secrets on the
// session bus): a read, write or removal of the secret stored under a service and an account,
// asynchronous from start to end. Each call opens a session of its own, encrypted (Diffie-Hellman
// and AES) where the service offers it, unlocks what it needs (the service may ask the user) and
// closes the session when done, so that calls never wait for each other.
#pragma once

#include "platform/SecretStore.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

class QDBusMessage;

class SecretServiceCall : public QObject {
    Q_OBJECT
public:
    enum class Kind { Read, Write, Remove };
    using Finish = std::function<void(const SecretStore::Result&)>;

    // Starts the call as a child of `parent` (on its thread). `finish` is called once, from the
    // event loop; the call then deletes itself. Deleted earlier with its parent, it ends without
    // calling `finish`. Each request to the service ends within `limit`; a question the service
    // puts to the user lasts until the user answers it.
    static void Start(QObject* parent, Kind kind, const QString& service, const QString& account,
                      const QString& secret, std::chrono::milliseconds limit, Finish finish);
    ~SecretServiceCall() override;

private Q_SLOTS:
    void PromptCompleted(bool dismissed, const QDBusVariant& result);

private:
    struct SessionKey;
    using Paths = QList<QDBusObjectPath>;

    SecretServiceCall(QObject* parent, Kind kind, const QString& service, const QString& account,
                      const QString& secret, std::chrono::milliseconds limit, Finish finish);

    void Begin();
    void OpenSession(bool encrypted);
    void Search();
    void FindCollection();
    void WriteInto(const QDBusObjectPath& collection);
    void ReadFrom(const Paths& items);
    void DeleteEach(Paths items);
    // Unlocks what is locked, then goes on with the unlocked paths.
    void Unlock(const Paths& locked, std::function<void(const Paths&)> next);
    // Shows the service's question when there is one ("/" is none), then goes on with its result.
    void AfterPrompt(const QDBusObjectPath& prompt, std::function<void(const QDBusVariant&)> next);

    QDBusMessage Method(const QString& path, const QString& interface, const QString& member) const;
    void Send(const QDBusMessage& message, std::function<void(const QDBusMessage&)> next);
    void End(const SecretStore::Result& result);
    QVariant Attributes() const;

    Kind kind_;
    QString service_;
    QString account_;
    QString secret_;
    int limitMs_;
    Finish finish_;
    QDBusConnection bus_;
    std::unique_ptr<SessionKey> key_; // null for a plain session
    QDBusObjectPath session_;
    QDBusObjectPath prompt_; // the question open, if any
    std::function<void(const QDBusVariant&)> afterPrompt_;
    bool ended_ = false;
};
