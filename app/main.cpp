// Morlu FTP: the program entry.
#include "app/NInitializer.h"
#include "app/NMain.h"
#include "platform/SingleInstance.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QFileInfo>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Morlu FTP"));
    QApplication::setOrganizationDomain(QStringLiteral("morlu.org"));
    QApplication::setDesktopFileName(QStringLiteral("org.morlu.MorluFTP"));
    // The delegate decides when the last window closing ends the application.
    QApplication::setQuitOnLastWindowClosed(false);
    // A second start on the same settings brings a window of the first and ends before it
    // touches a setting.
    SingleInstance instance(
        SingleInstance::ServiceNameFor(QFileInfo(UserDefaults::StandardFilePath()).absolutePath()));
    if (instance.Register() == SingleInstance::Claim::kAnotherRuns) {
        if (instance.AskOwnerToOpenWindow()) return 0;
        std::fprintf(stderr, "Morlu FTP already runs with these settings but does not answer.\n");
        return 1;
    }
    if (!NInitializer::InitializeMain(argc, argv)) return -1;
    if (NMain* main = NMain::Shared()) main->ServeSecondStarts(instance);
    const int result = QApplication::exec();
    delete NMain::Shared();
    return result;
}
