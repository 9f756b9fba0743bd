// Morlu FTP: the program entry.
#include "app/NInitializer.h"
#include "app/NMain.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Morlu FTP"));
    QApplication::setOrganizationDomain(QStringLiteral("morlu.org"));
    QApplication::setDesktopFileName(QStringLiteral("org.morlu.MorluFTP"));
    // The delegate decides when the last window closing ends the application.
    QApplication::setQuitOnLastWindowClosed(false);
    if (!NInitializer::InitializeMain(argc, argv)) return -1;
    const int result = QApplication::exec();
    delete NMain::Shared();
    return result;
}
