// Items the history cannot store when the program stops: kept in a side file
// (beside the history, else in the spare folder), stored by the next start
// without repeats, or queued again while the history still takes no writes;
// the user is told at that start.

#include "src/application/notification/unwritten_history.h"
#include "src/core/signals/storage_faults.h"
#include "tests/notification/notification_fixture.h"
#include "tests/support/full_disk_vfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>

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
        // The checks read the history from a connection of their own, which
        // a busy machine can keep in a checkpoint past a short timeout: the
        // start's write must wait it out, not queue its items behind the
        // hour-long write-behind these cases set.
        o.timings.busy_timeout_ms = 10000;
        return o;
    }
    QString db_path() const { return QFileInfo(wd.file("data/notification_history.sqlite3")).absoluteFilePath(); }
    QString beside() const { return db_path() + ".unwritten.json"; }
    // The side file in the spare folder (its name carries a tag of the history's path).
    QString in_spare() const {
        const QStringList found = QDir(wd.file("spare")).entryList({"*.unwritten.json"}, QDir::Files);
        return found.isEmpty() ? QString() : QDir(wd.file("spare")).filePath(found.front());
    }
    static std::optional<StorageFault> notice(const QString& key) {
        for (const StorageFault& f : open_storage_faults())
            if (f.key == key) return f;
        return std::nullopt;
    }
    std::optional<StorageFault> told() const {
        for (const StorageFault& f : open_storage_faults())
            if (f.key.startsWith("notification_history")) return f;
        return std::nullopt;
    }
    // The next run starts with none of this run's notices.
    static void forget_notices() {
        for (const StorageFault& f : open_storage_faults()) clear_storage_fault(f.key);
    }
    void record(int n) {
        for (int i = 0; i < n; ++i) service->_on_omission_alert(alert("Ethereum1", i));
    }
    // Stops on a full disk, which keeps the unwritten items in the side file,
    // and forgets the notices of that stop.
    void stop_on_a_full_disk() {
        disk.set_full(true);
        test::run(service->shutdown());
        service.reset();
        disk.set_full(false);
        forget_notices();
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
        forget_notices();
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
    forget_notices();
    ASSERT_TRUE(QFileInfo(beside()).isFile());
    QFile::copy(beside(), wd.file("copy.json"));

    make(spare_options(30ms));
    ASSERT_TRUE(test::spin_until([&] { return told().has_value(); }));
    EXPECT_EQ(told()->title, QStringLiteral("通知历史未能写入"));
    EXPECT_EQ(told()->message, QStringLiteral("上次退出时有 12 条通知历史未能写入（通知历史数据库所在磁盘已满: ") +
                                   db_path() + QStringLiteral("），暂存于 ") + beside() +
                                   QStringLiteral("，可以写入后会自动补写。"));
    EXPECT_TRUE(QFileInfo(beside()).isFile()) << "kept until stored";
    EXPECT_EQ(told()->kind, StorageFault::Kind::Warning) << "nothing is lost yet";
    ASSERT_TRUE(test::spin_until([&] { return service->memory_history().size() == 12u; }));
    disk.set_full(false);
    ASSERT_TRUE(wait_rows(12));
    // Stored: the notice is over, the user hears so once, and the file has done its work.
    ASSERT_TRUE(test::spin_until([&] { return notice("notification_history_written").has_value(); }));
    EXPECT_FALSE(notice("notification_history")) << "the notice that they wait is taken back";
    EXPECT_EQ(notice("notification_history_written")->title, QStringLiteral("通知历史已补写"));
    EXPECT_EQ(notice("notification_history_written")->message,
              QStringLiteral("上次退出时未能写入的 12 条通知历史已补写。"));
    EXPECT_EQ(notice("notification_history_written")->kind, StorageFault::Kind::Success);
    EXPECT_FALSE(QFileInfo::exists(beside()));
    test::run(service->shutdown());
    service.reset();
    forget_notices();

    ASSERT_TRUE(QFile::copy(wd.file("copy.json"), beside()));
    test::LogCapture logs;
    make(spare_options());
    ASSERT_TRUE(test::spin_until([&] { return !QFileInfo::exists(beside()); }));
    EXPECT_EQ(rows(), 12) << "no item is stored twice";
    // A read on the writer thread comes back after the start's take-in has told what it did.
    test::run(service->read_notification_history_page(1, 0, {}));
    EXPECT_TRUE(logs.contains("已补写上次退出时未写入的通知历史: 0条"));
    EXPECT_FALSE(told()) << "nothing was written, so nothing is said to be";
}

// Some of the kept items are in the history already (an earlier start stored
// them but could not remove the file): the start says how many it wrote.
TEST_F(UnwrittenHistoryTest, TheStartTellsHowManyKeptItemsItWrote) {
    make(spare_options());
    record(12);
    stop_on_a_full_disk();
    ASSERT_TRUE(QFile::copy(beside(), wd.file("copy.json")));
    make(spare_options());
    ASSERT_TRUE(wait_rows(12));
    ASSERT_TRUE(test::spin_until([&] { return told().has_value(); }));
    service.reset();
    forget_notices();
    SqliteDb::open(db_path().toStdString(), 10000)->exec("DELETE FROM notification_history WHERE id > 5");
    ASSERT_EQ(stored_rows(db_path()), 5);
    ASSERT_TRUE(QFile::copy(wd.file("copy.json"), beside()));

    make(spare_options());
    ASSERT_TRUE(test::spin_until([&] { return told().has_value(); }));
    EXPECT_EQ(rows(), 12);
    EXPECT_EQ(told()->title, QStringLiteral("通知历史已补写"));
    EXPECT_EQ(told()->message, QStringLiteral("上次退出时有 12 条通知历史未能写入（通知历史数据库所在磁盘已满: ") +
                                   db_path() + QStringLiteral("），本次启动时已补写其中 7 条，其余 5 条已在历史中。"));
    EXPECT_EQ(told()->kind, StorageFault::Kind::Success);
}

// A side file that is damaged (cut short, overwritten with junk, not such a
// file at all) is set aside under a name of its own with its bytes as they
// were; what can be read of it is stored, and the user is told once. The
// next stop that keeps items writes a new side file beside it.
TEST_F(UnwrittenHistoryTest, ADamagedSideFileIsSetAsideAndWhatCanBeReadIsStored) {
    // A sound side file of 45 items to spoil.
    make(spare_options());
    record(45);
    stop_on_a_full_disk();
    QFile sound(beside());
    ASSERT_TRUE(sound.open(QIODevice::ReadOnly));
    const QByteArray whole = sound.readAll();
    sound.close();
    QFile::remove(beside());
    for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(db_path() + suffix);

    // Cut inside the 43rd item: 42 whole items before it.
    qsizetype cut = 0;
    for (int i = 0; i < 43; ++i) cut = whole.indexOf("\n        {", cut + 1);
    ASSERT_GT(cut, 0);
    QByteArray junk(10 * 1024 * 1024, '\0');
    std::uint32_t x = 2463534242u;  // a fixed stream of noise
    for (char& c : junk) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    struct Case {
        const char* name;
        QByteArray bytes;
        int readable;
        const char* damage;
    };
    const Case cases[] = {
        {"cut short", whole.left(cut + 40), 42, "第 "},
        {"10 MB of junk", junk, 0, "第 "},
        {"some other JSON", QByteArray("[1, 2, 3]"), 0, "不是未写入通知历史文件"},
    };
    const QString aside = db_path() + ".unwritten.damaged.json";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QFile f(beside());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(c.bytes), c.bytes.size());
        }
        make(spare_options());
        ASSERT_TRUE(test::spin_until([&] { return told().has_value(); }));
        EXPECT_EQ(rows(), c.readable);
        EXPECT_EQ(service->memory_history().size(), static_cast<std::size_t>(c.readable)) << "the log shows them";
        EXPECT_FALSE(QFileInfo::exists(beside()));
        QFile kept(aside);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << "set aside";
        EXPECT_EQ(kept.readAll(), c.bytes) << "as it was";
        kept.close();
        const StorageFault notice = *told();
        EXPECT_EQ(notice.title, QStringLiteral("通知历史暂存文件已损坏"));
        EXPECT_EQ(notice.kind, StorageFault::Kind::Warning);
        EXPECT_TRUE(notice.message.startsWith(QStringLiteral("暂存文件无法完整读取（") + QString::fromUtf8(c.damage)))
            << notice.message.toStdString();
        const QString what = c.readable > 0 ? QStringLiteral("其中可读的 %1 条通知历史已补写。").arg(c.readable)
                                            : QStringLiteral("其中没有可读的通知历史。");
        EXPECT_TRUE(
            notice.message.endsWith(QStringLiteral("），") + what + QStringLiteral("原文件已改名保留: ") + aside))
            << notice.message.toStdString();
        const std::vector<StorageFault> open = open_storage_faults();
        EXPECT_EQ(std::count_if(open.begin(), open.end(),
                                [](const StorageFault& f) { return f.key.startsWith("notification_history"); }),
                  1)
            << "told once";

        // The next stop that keeps items leaves the damaged file as it is.
        record(3);
        stop_on_a_full_disk();
        QString error;
        const std::optional<KeptHistory> next = read_unwritten_history(beside(), error);
        ASSERT_TRUE(next) << error.toStdString();
        EXPECT_TRUE(next->damage.isEmpty());
        EXPECT_EQ(next->history.items.size(), 3u);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), c.bytes);
        kept.close();
        QFile::remove(beside());
        QFile::remove(aside);
        for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(db_path() + suffix);
    }
}

// A damaged side file that cannot be renamed (every name it could take is
// taken) stays where it is, as it was, once what could be read of it is
// stored: at once, or later by the write-behind when the history took no
// writes at the start.
TEST_F(UnwrittenHistoryTest, ADamagedSideFileThatCannotBeRenamedIsNeverRemoved) {
    make(spare_options());
    record(6);
    stop_on_a_full_disk();
    const QByteArray whole = test::read_file(beside());
    const QByteArray cut = whole.left(whole.size() * 7 / 10);
    const QString base = db_path() + ".unwritten";
    QStringList taken{base + ".damaged.json"};
    for (int n = 2; n < 1000; ++n) taken << base + QStringLiteral(".damaged-%1.json").arg(n);
    for (const QString& name : taken) test::write_file(name, "{}");
    for (const bool full_at_start : {false, true}) {
        SCOPED_TRACE(full_at_start ? "the history takes no writes at the start" : "the history takes the items");
        // A history of its own, made while the disk has room.
        for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(db_path() + suffix);
        QFile::remove(beside());
        make(spare_options());
        test::run(service->read_notification_history_page(1, 0, {}));
        service.reset();
        test::write_file(beside(), cut);
        disk.set_full(full_at_start);
        make(spare_options(30ms));
        ASSERT_TRUE(test::spin_until([&] { return told().has_value(); }));
        EXPECT_EQ(told()->title, QStringLiteral("通知历史暂存文件已损坏"));
        EXPECT_TRUE(told()->message.contains(QStringLiteral("程序不会覆盖它"))) << told()->message.toStdString();
        disk.set_full(false);
        ASSERT_TRUE(test::spin_until([&] { return rows() > 0 && service->pending_count() == 0; }));
        EXPECT_LT(rows(), 6);
        test::run(service->shutdown());
        service.reset();
        forget_notices();
        EXPECT_EQ(test::read_file(beside()), cut) << "left as it was";
    }
    for (const QString& name : taken) QFile::remove(name);
}

// Clearing the history while items an earlier run kept wait to be stored
// (the history took no writes at the start) clears them for good: the next
// start finds no side file to bring them back.
TEST_F(UnwrittenHistoryTest, ClearingTheHistoryRemovesTheSideFileOfItemsWaitingAgain) {
    make(spare_options());
    record(12);
    stop_on_a_full_disk();
    ASSERT_TRUE(QFileInfo(beside()).isFile());
    disk.set_full(true);
    make(spare_options(30ms));
    ASSERT_TRUE(test::spin_until([&] { return told().has_value(); }));
    EXPECT_EQ(told()->title, QStringLiteral("通知历史未能写入"));
    ASSERT_TRUE(test::spin_until([&] { return service->memory_history().size() == 12u; }));
    test::run(service->clear_notification_history());
    disk.set_full(false);
    EXPECT_FALSE(QFileInfo::exists(beside())) << "the kept items went with the history";
    test::run(service->shutdown());
    service.reset();
    forget_notices();

    make(spare_options());
    test::run(service->read_notification_history_page(1, 0, {}));  // after the start's take-in
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(service->memory_history().empty());
}

// A side file that cannot be read at the start (no read permission, kept
// even for root here) may be whole: the user is told once, it stays where it
// is, the stop keeps its new items in the spare folder instead, and the next
// start that can read it stores both files' items.
TEST_F(UnwrittenHistoryTest, ASideFileThatCannotBeReadIsToldAndLeftForTheNextStart) {
    make(spare_options());
    record(5);
    stop_on_a_full_disk();
    const QByteArray kept = test::read_file(beside());
    ASSERT_TRUE(QFile::setPermissions(beside(), QFileDevice::Permissions{}));
    // The history's writer thread is made here and keeps the enforced permissions.
    test::with_file_permissions_enforced([&] {
        make(spare_options());
        ASSERT_TRUE(test::spin_until([&] { return told().has_value(); }));
        EXPECT_EQ(told()->title, QStringLiteral("通知历史暂存文件无法读取"));
        EXPECT_EQ(told()->kind, StorageFault::Kind::Warning);
        EXPECT_TRUE(told()->message.endsWith(beside())) << told()->message.toStdString();
        record(3);
        stop_on_a_full_disk();
    });
    QFile::setPermissions(beside(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(test::read_file(beside()), kept) << "where it was, as it was";
    EXPECT_FALSE(QFileInfo::exists(db_path() + ".unwritten.damaged.json"));
    const QString spare = in_spare();
    ASSERT_FALSE(spare.isEmpty()) << "the new items went to the spare folder";

    make(spare_options());
    // Each file is told of once its items are stored and the file removed;
    // the rows alone show up before the removal.
    ASSERT_TRUE(test::spin_until([&] {
        return notice("notification_history_unwritten:" + beside()) &&
               notice("notification_history_unwritten:" + spare);
    }));
    EXPECT_EQ(rows(), 8);
    EXPECT_FALSE(QFileInfo::exists(beside()));
    EXPECT_FALSE(QFileInfo::exists(spare));
}

// A damaged file in the side file's place when the program stops (it came
// during the run) is set aside, not overwritten; a second one gets a name of
// its own.
TEST_F(UnwrittenHistoryTest, TheStopSetsADamagedFileAsideBeforeItWritesTheSideFile) {
    const QString first_aside = db_path() + ".unwritten.damaged.json";
    const QString second_aside = db_path() + ".unwritten.damaged-2.json";
    for (const QString& aside : {first_aside, second_aside}) {
        SCOPED_TRACE(aside.toStdString());
        make(spare_options());
        test::run(service->read_notification_history_page(1, 0, {}));  // after the start's take-in
        {
            QFile f(beside());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("{\"items\": [{\"game_code\": \"Ethereum1\", \"message\": \"kept\"}");
        }
        record(4);
        stop_on_a_full_disk();
        QFile kept(aside);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_TRUE(kept.readAll().startsWith("{\"items\": [{\"game_code\""));
        QString error;
        const std::optional<KeptHistory> next = read_unwritten_history(beside(), error);
        ASSERT_TRUE(next) << error.toStdString();
        EXPECT_EQ(next->history.items.size(), 4u);
        QFile::remove(beside());
    }
    EXPECT_TRUE(QFileInfo::exists(first_aside));
}

// The history cannot be written while the program runs: the user is told once
// (not at every try), and the notice goes when a batch is stored again.
TEST_F(UnwrittenHistoryTest, AHistoryThatCannotBeWrittenWhileRunningIsShownOnceUntilItWritesAgain) {
    make(spare_options(30ms));
    test::LogCapture logs;
    disk.set_full(true);
    record(2);
    ASSERT_TRUE(test::spin_until([&] { return notice("notification_history").has_value(); }));
    const StorageFault fault = *notice("notification_history");
    EXPECT_EQ(fault.title, QStringLiteral("通知历史无法写入"));
    EXPECT_EQ(fault.message, QStringLiteral("通知历史数据库所在磁盘已满: ") + db_path() +
                                 QStringLiteral("。新的通知历史暂未保存，腾出磁盘空间后会自动继续保存。"));
    EXPECT_EQ(fault.kind, StorageFault::Kind::Error);
    ASSERT_TRUE(test::spin_until([&] { return gate.entered() >= 4; })) << "tried again after each delay";
    EXPECT_EQ(logs.count("批量写入通知历史失败", LogLevel::ERROR), 1) << "logged once, not at every try";
    disk.set_full(false);
    ASSERT_TRUE(wait_rows(2));
    EXPECT_TRUE(test::spin_until([&] { return !notice("notification_history").has_value(); }));
    EXPECT_FALSE(notice("notification_history_written")) << "nothing of an earlier run was waiting";
}

// One full-disk spell, one notice: a batch that still fits while the disk is
// full does not end it (nor does the next failure raise it anew); room on
// the disk does.
TEST_F(UnwrittenHistoryTest, OneSpellOfAFullDiskIsToldOnceThoughSmallBatchesStillFit) {
    make(spare_options(30ms));
    int told = 0;
    int ended = 0;
    QObject receiver;
    QObject::connect(&signalBus(), &SignalBus::storage_fault, &receiver, [&](const StorageFault& f) {
        if (f.key == QStringLiteral("notification_history")) ++told;
    });
    QObject::connect(&signalBus(), &SignalBus::storage_fault_cleared, &receiver, [&](const QString& key) {
        if (key == QStringLiteral("notification_history")) ++ended;
    });
    disk.set_full(true);
    record(2);
    ASSERT_TRUE(test::spin_until([&] { return told == 1; }));
    disk.set_writes_fit(true);
    ASSERT_TRUE(wait_rows(2)) << "a batch that fits";
    disk.set_writes_fit(false);
    const int tries = gate.entered();
    record(1);
    // Tried again only after the failure's notice, if any, has been handed on.
    ASSERT_TRUE(test::spin_until([&] { return gate.entered() >= tries + 2; })) << "refused again, and tried again";
    EXPECT_EQ(told, 1);
    EXPECT_EQ(ended, 0) << "the disk is still full";
    EXPECT_TRUE(notice("notification_history"));

    disk.set_full(false);
    ASSERT_TRUE(wait_rows(3));
    EXPECT_TRUE(test::spin_until([&] { return ended == 1; })) << "room again ends the spell";
    EXPECT_EQ(told, 1);
}

// A disk that takes no more bytes (here: a file size limit) when the side
// file is written: no path is said to hold the items, and no empty or short
// file is left where the next start would look.
TEST_F(UnwrittenHistoryTest, ASideFileTheDiskCannotHoldIsNotReportedAsKept) {
    UnwrittenHistory history;
    history.reason = QStringLiteral("通知历史数据库所在磁盘已满");
    // Less than one buffer of Qt's: a buffered write would not fail until the commit.
    for (int i = 0; i < 10; ++i)
        history.items.push_back(NotificationHistoryItem{
            .game_code = "Ethereum1", .message = QString(200, u'满'), .timestamp = "2026-12-19T14:00:00"});
    const QStringList files = unwritten_history_files(db_path(), wd.file("spare"));
    QDir().mkpath(QFileInfo(db_path()).absolutePath());
    QString error;
    QString kept;
    test::without_room_to_write([&] { kept = keep_unwritten_history(history, db_path(), files, error); });
    EXPECT_TRUE(kept.isEmpty()) << kept.toStdString();
    EXPECT_FALSE(error.isEmpty());
    for (const QString& file : files) EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();

    // With room the same write keeps every item.
    kept = keep_unwritten_history(history, db_path(), files, error);
    EXPECT_EQ(kept, files.front());
    const std::optional<KeptHistory> back = read_unwritten_history(kept, error);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->history.items.size(), 10u);
}

}  // namespace
