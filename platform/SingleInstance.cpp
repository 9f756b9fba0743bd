/*
 * Keeps one process per settings folder by owning a session bus name derived from that folder.
 * Register exports the object, then claims the name; a process told that another runs can use
 * AskOwnerToOpenWindow to call the owner. In the owner the call arrives at Adaptor, which passes
 * it to OpenMorlu, and that runs the handler or remembers the request until SetHandler supplies
 * one.
 */
#include "platform/SingleInstance.h"

#include "platform/AppIdentity.h"

#include <QCryptographicHash>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The bus object: its one method hands on to the instance.
class Adaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.morlu.MorluFTP")
public:
    explicit Adaptor(SingleInstance* owner) : QDBusAbstractAdaptor(owner), iOwner(owner) {}

public Q_SLOTS:
    void OpenMorlu() { iOwner->OpenMorlu(); }

private:
    SingleInstance* iOwner;
};

// An existing folder is named by its canonical path, so spellings through symbolic links or ".."
// give one bus name. A folder that does not exist has an empty canonical path and falls back to
// its absolute one.
QString CleanFolder(const QString& folder) {
    const QFileInfo info(folder);
    const QString canonical = info.canonicalFilePath();
    return QDir::cleanPath(canonical.isEmpty() ? info.absoluteFilePath() : canonical);
}

} // namespace

QString SingleInstance::ServiceNameFor(const QString& settingsFolder) {
    const QString folder = CleanFolder(settingsFolder);
    if (folder == CleanFolder(QDir::homePath() + QStringLiteral("/.config/") + AppIdentity::AppId()))
        return AppIdentity::AppId();
    const QByteArray digest = QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Sha256);
    // A bus name's element must not begin with a digit.
    return AppIdentity::AppId() + QStringLiteral(".s") + QString::fromLatin1(digest.toHex().left(16));
}

SingleInstance::SingleInstance(const QString& serviceName, QObject* parent)
    : QObject(parent), iName(serviceName) {
    // The adaptor is a child of this object: ExportAdaptors finds it there, and Qt deletes it with
    // its parent.
    new Adaptor(this);
}

SingleInstance::~SingleInstance() {
    // Only a successful Register sets the flag, so an instance that lost the name leaves the bus
    // alone.
    if (!iRegistered) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(QLatin1String(kObjectPath));
    bus.unregisterService(iName);
}

SingleInstance::Claim SingleInstance::Register() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return Claim::kNoBus;
    // The object first: a second start may call as soon as the name is ours.
    if (!bus.registerObject(QLatin1String(kObjectPath), this, QDBusConnection::ExportAdaptors))
        return Claim::kNoBus;
    // Without queueing, a taken name is refused at once; without replacement, no later start can
    // take it from the owner.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        iName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        iRegistered = true;
        return Claim::kOwner;
    }
    bus.unregisterObject(QLatin1String(kObjectPath));
    if (!reply.isValid()) return Claim::kNoBus;
    return Claim::kAnotherRuns;
}

void SingleInstance::SetHandler(std::function<void()> bringWindow) {
    iBringWindow = std::move(bringWindow);
    // Requests that came early are held as one flag, so three of them bring the window once. An
    // empty handler leaves the flag set.
    if (iPending && iBringWindow) {
        iPending = false;
        iBringWindow();
    }
}

void SingleInstance::OpenMorlu() {
    if (iBringWindow)
        iBringWindow();
    else
        iPending = true;
}

bool SingleInstance::AskOwnerToOpenWindow(std::chrono::milliseconds limit) const {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        iName, QLatin1String(kObjectPath), QLatin1String(kInterface), QStringLiteral("OpenMorlu"));
    // This blocks the calling thread for up to the limit. A timeout or a missing owner comes back
    // as an error message, hence false.
    const QDBusMessage answer = bus.call(call, QDBus::Block, int(limit.count()));
    return answer.type() == QDBusMessage::ReplyMessage;
}

#include "SingleInstance.moc"
