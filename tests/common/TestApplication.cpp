// The common tests run under a QApplication on the offscreen platform: fonts, colours and
// widgets need one.
#include "tests/support/TestUtil.h"

#include <QApplication>

namespace testutil {

std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QApplication>(argc, argv);
}

} // namespace testutil
