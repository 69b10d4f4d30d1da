// Items the history cannot store when the program stops: kept in a side file
// (beside the history, else in the spare folder), stored by the next start
// without repeats, or queued again while the history still takes no writes;
// the user is told at that start.

#include "src/core/signals/storage_faults.h"
#include "tests/notification/notification_fixture.h"
#include "tests/support/full_disk_vfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace notify_test;

class UnwrittenHistoryTest : public NotificationFixture {
public:  // the cases' steps reach the disk and the paths
    void TearDown() override {
        NotificationFixture::TearDown();
        for (const StorageFault& f : open_storage_faults()) clear_storage_fault(f.key);
        QFile::setPermissions(db_path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    NotificationService::Options spare_options(std::chrono::milliseconds flush_delay = 1h) {
        NotificationService::Options o = options(flush_delay);
        o.spare_folder = wd.file("spare");
        return o;
    }
    QString db_path() const { return QFileInfo(wd.file("data/notification_history.sqlite3")).absoluteFilePath(); }
    QString beside() const { return db_path() + ".unwritten.json"; }
    // The side file in the spare folder (its name carries a tag of the history's path).
    QString in_spare() const {
        const QStringList found = QDir(wd.file("spare")).entryList({"*.unwritten.json"}, QDir::Files);
        return found.isEmpty() ? QString() : QDir(wd.file("spare")).filePath(found.front());
    }
    std::optional<StorageFault> told() const {
        for (const StorageFault& f : open_storage_faults())
            if (f.key.startsWith("notification_history_unwritten")) return f;
        return std::nullopt;
    }
    void record(int n) {
        for (int i = 0; i < n; ++i) service->_on_omission_alert(alert("Ethereum1", i));
    }

    test::FullDiskVfs disk;
};

struct StopCase {
    const char* name;
    std::function<void(UnwrittenHistoryTest&)> spoil;  // just before the program stops
    std::function<void(UnwrittenHistoryTest&)> mend;   // before the next start
    bool spare;                                        // the side file goes to the spare folder
    const char* reason;                                // why, as the next start tells it (followed by the path)
    bool needs_non_root;                               // permissions hold only for others than root
};

TEST_F(UnwrittenHistoryTest, ItemsTheHistoryCannotTakeAtExitAreKeptAndStoredByTheNextStart) {
    const StopCase cases[] = {
        {"a full disk", [](UnwrittenHistoryTest& t) { t.disk.set_full(true); },
         [](UnwrittenHistoryTest& t) { t.disk.set_full(false); }, false, "通知历史数据库所在磁盘已满: ", false},
        {"a full disk, and the history's folder takes no side file",
         [](UnwrittenHistoryTest& t) {
             QDir().mkpath(t.beside());  // a folder where the side file would go
             t.disk.set_full(true);
         },
         [](UnwrittenHistoryTest& t) { t.disk.set_full(false); }, true, "通知历史数据库所在磁盘已满: ", false},
        {"a read-only history file",
         [](UnwrittenHistoryTest& t) { QFile::setPermissions(t.db_path(), QFileDevice::ReadOwner); },
         [](UnwrittenHistoryTest& t) {
             QFile::setPermissions(t.db_path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
         },
         false, "通知历史数据库文件只读: ", true},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_non_root && ::geteuid() == 0) continue;  // root writes any file
        make(spare_options());
        record(3);
        service->flush_notification_history(true);
        ASSERT_EQ(rows(), 3);
        record(40);
        c.spoil(*this);
        test::LogCapture logs;
        test::run(service->shutdown());
        EXPECT_EQ(service->pending_count(), 0u) << "kept, not left for a last write at destruction";
        service.reset();
        c.mend(*this);
        EXPECT_EQ(stored_rows(db_path()), 3);
        const QString side = c.spare ? in_spare() : beside();
        ASSERT_TRUE(QFileInfo(side).isFile()) << side.toStdString();
        EXPECT_TRUE(logs.contains("通知历史有 40 条未能写入 " + db_path().toStdString() + "，已暂存到 " +
                                      side.toStdString() + "，下次启动时补写",
                                  LogLevel::WARNING));

        make(spare_options());
        ASSERT_TRUE(test::spin_until([&] { return told().has_value(); }));
        EXPECT_EQ(rows(), 43);
        EXPECT_FALSE(QFileInfo::exists(side)) << "taken in";
        EXPECT_EQ(told()->title, QStringLiteral("通知历史已补写"));
        EXPECT_EQ(told()->message, QStringLiteral("上次退出时有 40 条通知历史未能写入（") + c.reason + db_path() +
                                       QStringLiteral("），已在本次启动时补写。"));
        EXPECT_EQ(service->memory_history().size(), 43u) << "the log shows them";
        service.reset();
        for (const StorageFault& f : open_storage_faults()) clear_storage_fault(f.key);
        QDir(beside()).removeRecursively();
        for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(db_path() + suffix);
    }
}

// The next start finds the history still full: the kept items are queued
// again and shown, the user is told where they wait, and once there is room
// the write-behind stores them. A side file that stays behind (it could not
// be removed) is taken in again later without repeating a row.
TEST_F(UnwrittenHistoryTest, WhileTheHistoryStillTakesNoWritesTheItemsWaitAndAreStoredOnce) {
    make(spare_options());
    record(12);
    disk.set_full(true);
    test::run(service->shutdown());
    service.reset();
    ASSERT_TRUE(QFileInfo(beside()).isFile());
    QFile::copy(beside(), wd.file("copy.json"));

    make(spare_options(30ms));
    ASSERT_TRUE(test::spin_until([&] { return told().has_value(); }));
    EXPECT_EQ(told()->title, QStringLiteral("通知历史未能写入"));
    EXPECT_EQ(told()->message, QStringLiteral("上次退出时有 12 条通知历史未能写入（通知历史数据库所在磁盘已满: ") +
                                   db_path() + QStringLiteral("），暂存于 ") + beside() +
                                   QStringLiteral("，可以写入后会自动补写。"));
    EXPECT_TRUE(QFileInfo(beside()).isFile()) << "kept until stored";
    ASSERT_TRUE(test::spin_until([&] { return service->memory_history().size() == 12u; }));
    disk.set_full(false);
    ASSERT_TRUE(wait_rows(12));
    test::run(service->shutdown());
    service.reset();

    make(spare_options());  // takes in the file that stayed
    ASSERT_TRUE(test::spin_until([&] { return !QFileInfo::exists(beside()); }));
    service.reset();
    ASSERT_TRUE(QFile::copy(wd.file("copy.json"), beside()));
    make(spare_options());
    ASSERT_TRUE(test::spin_until([&] { return !QFileInfo::exists(beside()); }));
    EXPECT_EQ(rows(), 12) << "no item is stored twice";
}

}  // namespace
