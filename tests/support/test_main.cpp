#include "src/core/logger_manager.h"
#include "src/core/signals/storage_faults.h"
#include "src/core/utils/source_clock.h"
#include "tests/support/window_snapshot.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {
// The open storage notices and the estimate of the draw source's clock are
// the process's: one case's do not reach the next.
class StorageFaultReset : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { source_clock().reset(); }
    void OnTestEnd(const ::testing::TestInfo&) override {
        for (const StorageFault& fault : open_storage_faults()) clear_storage_fault(fault.key);
        source_clock().reset();
    }
};
}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // Records reach the tests through LogCapture; the console stays quiet unless asked for.
    if (qEnvironmentVariableIsEmpty("VK_TEST_LOG")) LoggerManager::instance().remove_handler("stderr");
    test::use_snapshot_theme();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new StorageFaultReset);
    return RUN_ALL_TESTS();
}
