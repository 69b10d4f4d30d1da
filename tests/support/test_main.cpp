#include "src/core/logger_manager.h"
#include "tests/support/window_snapshot.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // Records reach the tests through LogCapture; the console stays quiet unless asked for.
    if (qEnvironmentVariableIsEmpty("VK_TEST_LOG")) LoggerManager::instance().remove_handler("stderr");
    test::use_snapshot_theme();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
