// The interface tests run the real widgets under a QApplication on the offscreen platform, in
// the Fusion style, so that every machine draws and lays them out alike.
#include "tests/interface/UiTestKit.h"
#include "tests/support/TestUtil.h"

#include <QApplication>

namespace testutil {

std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    auto app = std::make_unique<QApplication>(argc, argv);
    uitest::PrepareApplication();
    return app;
}

} // namespace testutil
