// One running program per settings folder. The first start owns a name on the session bus that
// is derived from its settings folder; a later start with the same folder finds the name taken,
// asks the owner to bring a window (as a click on the Dock icon does elsewhere) and ends, so that
// two processes never write the same settings and stores. Starts with other settings folders
// (the tests, a second profile) own other names and never meet. Without a session bus every
// start runs on its own, as it did before.
//
// The service: name ServiceNameFor(folder), object kObjectPath, interface kInterface, method
// "OpenMorlu" (no arguments, no answer but the empty reply). Anyone on the user's bus may call
// it, e.g. `dbus-send --session --dest=org.morlu.MorluFTP --print-reply /org/morlu/MorluFTP
// org.morlu.MorluFTP.OpenMorlu`.
//
// Everything here runs on the main thread.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>

class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr char kObjectPath[] = "/org/morlu/MorluFTP";
    static constexpr char kInterface[] = "org.morlu.MorluFTP";

    // "org.morlu.MorluFTP" for the usual settings folder ($HOME/.config/org.morlu.MorluFTP), and
    // "org.morlu.MorluFTP.s" followed by 16 hexadecimal digits of the folder's SHA-256 for any
    // other, so that the usual start keeps the plain name a desktop expects.
    static QString ServiceNameFor(const QString& settingsFolder);

    enum class Claim {
        kOwner,       // this process is the one instance of its settings folder
        kNoBus,       // no session bus: run on our own
        kAnotherRuns, // another process owns the name
    };

    explicit SingleInstance(const QString& serviceName, QObject* parent = nullptr);
    ~SingleInstance() override;

    QString ServiceName() const { return iName; }

    // Offers the service and takes the name; what came of it.
    Claim Register();

    // What a request to bring a window runs. Requests that came before there was a handler run
    // when it is set.
    void SetHandler(std::function<void()> bringWindow);

    // Asks the process that owns the name to bring a window; false when it did not answer within
    // the limit.
    bool AskOwnerToOpenWindow(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

    // The bus method.
    void OpenMorlu();

private:
    QString iName;
    bool iRegistered = false;
    bool iPending = false;
    std::function<void()> iBringWindow;
};
