// The open storage faults: each is announced once when it begins, a report
// while it is open says nothing new, and a cleared fault is announced again
// when it comes back.

#include "src/core/signals/storage_faults.h"
#include "src/core/signals/signal_bus.h"
#include "tests/support/test_support.h"

#include <QObject>

#include <gtest/gtest.h>

namespace {

// Both bus signals land as tagged strings in one list, so the test checks their order across the
// two kinds as well as their number. The open faults are kept outside the test, so it clears both
// of its keys before it ends.
TEST(StorageFaults, EachFaultIsAnnouncedOnceWhileItIsOpen) {
    QObject receiver;
    std::vector<std::string> heard;
    // With the local receiver as context object, both connections end with the test, and the bus
    // keeps no lambda that refers to the dead list.
    QObject::connect(&signalBus(), &SignalBus::storage_fault, &receiver, [&](const StorageFault& f) {
        heard.push_back("fault:" + f.key.toStdString() + ":" + f.message.toStdString());
    });
    QObject::connect(&signalBus(), &SignalBus::storage_fault_cleared, &receiver,
                     [&](const QString& key) { heard.push_back("cleared:" + key.toStdString()); });
    const StorageFault full{QStringLiteral("t-db"), QStringLiteral("数据库无法写入"), QStringLiteral("磁盘已满")};
    const StorageFault logs{QStringLiteral("t-logs"), QStringLiteral("日志目录不可写"), QStringLiteral("只读")};

    EXPECT_TRUE(report_storage_fault(full));
    // The key alone decides: the same key with another message counts as already open, returns
    // false, and its text is dropped.
    EXPECT_FALSE(report_storage_fault({full.key, full.title, QStringLiteral("另一条")}));
    EXPECT_TRUE(report_storage_fault(logs));
    EXPECT_EQ(open_storage_faults(), (std::vector<StorageFault>{full, logs})) << "open ones keep their first text";
    clear_storage_fault(full.key);
    clear_storage_fault(full.key);
    EXPECT_EQ(open_storage_faults(), (std::vector<StorageFault>{logs}));
    EXPECT_TRUE(report_storage_fault(full)) << "a fault that comes back is announced again";
    clear_storage_fault(full.key);
    clear_storage_fault(logs.key);

    // Four reports give three "fault" entries and four clears give three "cleared" ones, since the
    // repeated report and the repeated clear emit nothing.
    EXPECT_EQ(heard, (std::vector<std::string>{"fault:t-db:磁盘已满", "fault:t-logs:只读", "cleared:t-db",
                                               "fault:t-db:磁盘已满", "cleared:t-db", "cleared:t-logs"}));
    EXPECT_TRUE(open_storage_faults().empty());
}

}  // namespace
