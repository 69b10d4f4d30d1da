// The program's run periods on their own: what a run that sleeps, stands
// still, has its clock set, quits, is killed or meets a full disk leaves in
// the store (or a side file), and which draws a later start judges by it.
// Each row a run on a real store and a fake clock, a second a tick, then a
// start that reads the store again.

#include "src/application/draws/run_watch.h"
#include "src/application/draws/draw_road.h"
#include "src/core/signals/signal_bus.h"
#include "src/core/signals/storage_faults.h"
#include "src/core/utils/beijing_time.h"
#include "src/core/utils/clock.h"
#include "src/core/utils/source_clock.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "tests/support/draw_store.h"
#include "tests/support/full_disk_vfs.h"
#include "tests/support/temp_database.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using test::run;

const QString kGame = QStringLiteral("TRON1");
const QDateTime kStart(QDate(2026, 3, 2), QTime(1, 0, 0), Qt::UTC);  // 09:00:00 in Beijing

class Watch {
public:
    Watch() { start(); }
    ~Watch() { end(); }

    // A start: the store's periods read, this run's begun.
    void start() {
        road = std::make_unique<DrawRoad>();
        watch = std::make_unique<RunWatch>(repo, *road);
        watch->first_use();
        road->load(run(repo->load_road(beijing_time::text(source_clock().now()))));
        run(watch->begin());
    }
    // The run ends by a quit, or by a kill (nothing more is written).
    void quit() {
        run(watch->stop());
        end();
    }
    void kill() { end(); }
    // `seconds` of ticks, a second apart.
    void ticks(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            clock.advance_ms(1000);
            run(watch->tick());
        }
    }
    // The seconds since the run began, as a draw time.
    QString at(int seconds) const { return beijing_time::text(kStart.addSecs(seconds)); }
    // Whether the road a new start reads judges a draw drawn at `seconds`.
    bool judged_after_restart(int seconds) {
        DrawRoad later;
        later.load(run(repo->load_road(at(100'000))));
        return later.drawn_while_running(kGame, at(seconds));
    }
    QString runs_file() const { return tdb.file() + QStringLiteral(".unwritten-runs.json"); }
    std::int64_t stored_periods() { return tdb.scalar("SELECT COUNT(*) FROM program_runs"); }

    app_clock::FakeClock clock{kStart};
    test::LogCapture log;
    test::FullDiskVfs disk;
    test::TempDatabase tdb;
    std::shared_ptr<LotteryRepository> repo = std::make_shared<LotteryRepository>(test::shared_engine(tdb));
    std::unique_ptr<DrawRoad> road;
    std::unique_ptr<RunWatch> watch;

private:
    void end() {
        watch.reset();
        road.reset();
    }
};

struct Row {
    const char* name;
    std::function<void(Watch&)> play;
    // Seconds after the first start, and whether a later start judges a draw then.
    std::vector<std::pair<int, bool>> judged;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class RunWatchRow : public ::testing::TestWithParam<Row> {};

TEST_P(RunWatchRow, ALaterStartJudgesTheDrawsOfTheTimesTheProgramRan) {
    const Row& row = GetParam();
    Watch w;
    row.play(w);
    if (w.watch) w.quit();
    for (const auto& [seconds, judged] : row.judged)
        EXPECT_EQ(w.judged_after_restart(seconds), judged) << "a draw " << seconds << " s after the start";
}

const Row kRows[] = {
    {"a quit ends the period where it was: a draw just after it is not judged",
     [](Watch& w) {
         w.ticks(20);
         w.quit();
         EXPECT_EQ(w.tdb.scalar("SELECT ended FROM program_runs"), 1);
     },
     {{0, true}, {20, true}, {22, false}, {34, false}}},
    {"a kill: the last moment written every 15 s, and 15 s beyond it judged",
     [](Watch& w) {
         w.ticks(31);  // written at 15 and 30
         w.kill();
     },
     {{31, true}, {45, true}, {46, false}}},
    {"a sleep of five minutes: its draws are history, those after it judged",
     [](Watch& w) {
         w.ticks(20);
         w.clock.sleep_ms(300'000);
         w.ticks(20);
         EXPECT_TRUE(w.log.contains("程序曾停止运行（系统休眠或进程暂停）", LogLevel::WARNING));
     },
     {{20, true}, {22, false}, {300, false}, {321, true}, {340, true}}},
    {"the process stood still 82 s: as a sleep",
     [](Watch& w) {
         w.ticks(20);
         w.clock.advance_ms(82'000);
         w.ticks(10);
     },
     {{20, true}, {50, false}, {103, true}}},
    {"a stall of 40 s is no stop",
     [](Watch& w) {
         w.ticks(20);
         w.clock.advance_ms(40'000);
         w.ticks(10);
         EXPECT_FALSE(w.log.contains("程序曾停止运行", LogLevel::WARNING));
     },
     {{40, true}, {70, true}}},
    {"the machine's clock set forward five minutes: nothing stopped, no draw left out",
     [](Watch& w) {
         w.ticks(20);
         w.clock.step_ms(300'000);
         w.ticks(20);
         EXPECT_FALSE(w.log.contains("程序曾停止运行", LogLevel::WARNING));
     },
     {{21, true}, {40, true}, {42, false}, {320, false}}},
    {"the machine's clock set back five minutes: the same",
     [](Watch& w) {
         w.ticks(20);
         w.clock.step_ms(-300'000);
         w.ticks(20);
         EXPECT_FALSE(w.log.contains("程序曾停止运行", LogLevel::WARNING));
     },
     {{21, true}, {40, true}, {42, false}}},
    {"a stall while the disk refuses writes, then a quit on it: every period kept aside",
     [](Watch& w) {
         w.ticks(20);
         w.disk.set_full(true);
         w.ticks(20);
         w.clock.advance_ms(82'000);  // stood still: the period before ends at 40 s
         w.ticks(10);
         w.quit();
         EXPECT_TRUE(QFileInfo::exists(w.runs_file()));
         w.disk.set_full(false);
     },
     {{35, true}, {40, true}, {60, false}, {123, true}, {132, true}, {134, false}}},
};

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
    return test::row_name(info.index, info.param.name, 60);
}

INSTANTIATE_TEST_SUITE_P(Rows, RunWatchRow, ::testing::ValuesIn(kRows), row_name);

// The side file a stop leaves when the store takes no write, as the next start finds it.
struct SideFileCase {
    const char* name;
    QByteArray contents;  // %1: a period of the first run as it was written
    bool readable = true;
    // Whether the start judges a draw 30 s in (the side file's period), and what is left of the file.
    bool judged_in_file;
    const char* left;  // "none", "kept", "damaged"
};

class RunsSideFile : public ::testing::TestWithParam<SideFileCase> {};

TEST_P(RunsSideFile, IsTakenInOnceSetAsideWhenDamagedAndNeverBelievedPastNow) {
    const SideFileCase& c = GetParam();
    Watch w;
    w.ticks(5);
    w.kill();  // the store holds the period to 00:00:05 (its first write)
    const QString aside = w.runs_file();
    {
        QFile file(aside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QString::fromLatin1(c.contents).arg(w.at(0), w.at(30)).toUtf8());
    }
    if (!c.readable) QFile::setPermissions(aside, QFileDevice::Permissions());
    w.clock.advance_ms(600'000);
    if (c.readable)
        w.start();
    else
        test::with_file_permissions_enforced([&] { w.start(); });
    EXPECT_EQ(w.road->drawn_while_running(kGame, w.at(30)), c.judged_in_file);
    const std::string left = c.left;
    EXPECT_EQ(QFileInfo::exists(aside), left == "kept") << "the file where the stop left it";
    const QStringList damaged = QDir(QFileInfo(aside).path()).entryList({QStringLiteral("*.damaged*.json")});
    EXPECT_EQ(damaged.size(), left == "damaged" ? 1 : 0) << "set aside under a name of its own";
    if (left == "damaged" || !c.readable) {
        const std::vector<StorageFault> faults = open_storage_faults();
        EXPECT_FALSE(faults.empty()) << "told on screen";
        for (const StorageFault& f : faults) clear_storage_fault(f.key);
    }
    QFile::setPermissions(aside, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    w.quit();
}

const SideFileCase kSideFiles[] = {
    {"whole", R"({"runs": [{"started_at": "%1", "alive_at": "%2"}]})", true, true, "none"},
    {"damaged", R"({"runs": [{"started_at": "%1", "alive_at": "%2"}, {"started_at": )", true, true, "damaged"},
    {"empty", "", true, false, "damaged"},
    {"unreadable", R"({"runs": [{"started_at": "%1", "alive_at": "%2"}]})", false, false, "kept"},
    {"reaching_into_the_future", R"({"runs": [{"started_at": "%1", "alive_at": "2099-01-01 00:00:00"}]})", true, false,
     "none"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RunsSideFile, ::testing::ValuesIn(kSideFiles),
                         [](const ::testing::TestParamInfo<SideFileCase>& info) { return info.param.name; });

// A side file of a quarter of a million entries (a stop that kept failing):
// taken in as one write, each period once.
TEST(RunsSideFileHuge, IsTakenInAsOneWrite) {
    Watch w;
    w.ticks(5);
    w.kill();
    QByteArray text = "{\"runs\": [";
    for (int i = 0; i < 250'000; ++i) {
        if (i > 0) text += ',';
        text += "{\"started_at\": \"" + w.at(0).toUtf8() + "\", \"alive_at\": \"" + w.at(6 + i % 20).toUtf8() + "\"}";
    }
    text += "]}";
    QFile file(w.runs_file());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    w.clock.advance_ms(600'000);
    w.start();
    EXPECT_TRUE(w.road->drawn_while_running(kGame, w.at(25)));
    EXPECT_FALSE(QFileInfo::exists(w.runs_file()));
    EXPECT_EQ(w.stored_periods(), 2) << "the first run's period once, and this one";
    w.quit();
}

// With no folder taking a new file (the disk full to the last block) the
// periods a stop keeps aside go into the room kept at the start, and the
// next start takes them in from there.
TEST(RunsAside, AStopThatCanWriteNoNewFileKeepsItsPeriodsInTheRoomKeptAtTheStart) {
    Watch w;
    w.ticks(5);
    // Beside the store and the user's folder: neither takes a new file.
    const QString spare = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    ASSERT_TRUE(QDir().mkpath(spare));
    bool kept = false;
    QString error;
    test::without_new_files({QFileInfo(w.tdb.file()).absolutePath(), spare}, [&] {
        kept = w.repo->keep_runs_aside({RunPeriod{w.at(0), w.at(40), true, std::nullopt}}, error);
    });
    EXPECT_TRUE(kept) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(w.runs_file())) << "no new file: the reserved room took them";
    w.kill();
    EXPECT_TRUE(w.judged_after_restart(35)) << "the kept period's draws are judged";
    EXPECT_FALSE(w.judged_after_restart(42)) << "it ended where the stop said";
}

}  // namespace
