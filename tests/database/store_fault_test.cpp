// Faults of the store itself: a disk that fills up (at a COMMIT, or at a page
// the size limit refuses), a read-only store and a damaged file. A failed
// write leaves the connection usable, so the next write stores again once the
// fault is gone.

#include "tests/database/db_test_helpers.h"

#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "src/infrastructure/database/repositories/pattern_repository.h"
#include "tests/support/full_disk_vfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <functional>

using test::TempDatabase;

namespace {

// Builds a valid draw whose period depends on i: 7 gives 20240101007. Game and period form a
// unique key, so different numbers never collide and a repeated number means the same draw.
LotteryData draw_record(int i) {
    return LotteryData{QStringLiteral("Ethereum1"),
                       QString::number(20240101000 + i),
                       QStringLiteral("1,2,3,4,5"),
                       QStringLiteral("2024-01-01 00:00:00"),
                       std::nullopt,
                       std::nullopt};
}

// A plain INSERT without a conflict clause, so storing a period twice is an error. The tests
// therefore take a new number for each write.
const std::string kInsert = "INSERT INTO lottery_data (game_code, period, numbers, open_time) VALUES (?, ?, ?, ?)";

// The same draw as draw_record, as bound values in the order of the column list in kInsert.
DbParams draw_params(int i) {
    const LotteryData d = draw_record(i);
    return DbParams{d.game_code.toStdString(), d.period.toStdString(), d.numbers.toStdString(),
                    d.open_time.toStdString()};
}

// The unused database parameter is there for the common signature, which lets the three ways of
// writing sit in one table of function pointers.
async_core::Task<> write_batch(AsyncDB&, LotteryRepository& repo, int i) {
    QList<LotteryData> draws{draw_record(i)};
    co_await repo.save_batch(std::move(draws));
}

async_core::Task<> write_statement(AsyncDB& db, LotteryRepository&, int i) {
    co_await db.execute(kInsert, draw_params(i));
}

async_core::Task<> write_transaction(AsyncDB& db, LotteryRepository&, int i) {
    // The lambda is a coroutine, and its captured i lives in the lambda object, not in the
    // coroutine's frame. Keeping it in a named local holds it alive until the transaction has been
    // awaited.
    auto body = [i](Transaction& tx) -> async_core::Task<> { co_await tx.execute(kInsert, draw_params(i)); };
    co_await db.transaction(body);
}

// One way of writing a draw.
struct WriteForm {
    const char* name;
    // Returns a task, so the caller decides whether to run it or to collect its error.
    async_core::Task<> (*write)(AsyncDB&, LotteryRepository&, int);
};

const WriteForm kWriteForms[] = {
    {"a batch through the draw repository", write_batch},
    {"one statement", write_statement},
    {"a transaction", write_transaction},
};

// The order of the members is the order of construction, and the reverse of destruction: the
// simulated disk outlives the database, and the database outlives the repository that points to
// it.
class FullDiskTest : public ::testing::Test {
protected:
    std::int64_t stored() { return tdb.scalar("SELECT COUNT(*) FROM lottery_data"); }
    std::string integrity() { return test::run(db.fetch_one("PRAGMA integrity_check")).value().value(0).as_text(); }

    test::FullDiskVfs disk;  // before the database: its connections open on it
    TempDatabase tdb;
    // A reference into tdb, so it has to be declared after it.
    AsyncDB& db = tdb.db();
    // The repository wants a shared pointer, but tdb owns the database. The deleter that does
    // nothing keeps it from being freed twice.
    std::shared_ptr<LotteryRepository> repo =
        std::make_shared<LotteryRepository>(std::shared_ptr<AsyncDB>(&tdb.db(), [](AsyncDB*) {}));
    test::LogCapture log{LogLevel::DEBUG};
};

// The disk fills while a draw is written and is freed again: whichever way
// the failed write went, every way of writing stores again afterwards, with
// nothing of the failed write and nothing lost from before.
TEST_F(FullDiskTest, AWriteThatFailsOnAFullDiskLeavesTheConnectionUsable) {
    // Goes up with each attempt, also with those that fail, so a duplicate period can never be the
    // reason for an error. Each round uses four numbers and stores three draws; with the first
    // one, ten are stored at the end.
    int next = 0;
    // One draw stored before any fault gives the first round something to lose.
    test::run(repo->save_batch({draw_record(next++)}));
    for (const WriteForm& failing : kWriteForms) {
        SCOPED_TRACE(failing.name);
        const std::int64_t before = stored();
        disk.set_full(true);
        // This is SQLite's own text for a full disk, so the error passes through the three ways of
        // writing unchanged.
        EXPECT_EQ(dbtest::error_of(failing.write(db, *repo, next++)), "database or disk is full");
        disk.set_full(false);
        EXPECT_EQ(stored(), before) << "nothing of the failed write is stored";
        // Follows each failing form with each of the three forms, nine pairs in all. A connection
        // left in a bad state by one form may show it only through another.
        for (const WriteForm& after : kWriteForms) {
            SCOPED_TRACE(after.name);
            EXPECT_EQ(dbtest::error_of(after.write(db, *repo, next++)), "");
        }
        // Exactly three more than before: a fourth would mean that the failed write had come back
        // with a later commit.
        EXPECT_EQ(stored(), before + std::ssize(kWriteForms));
    }
    // Shows that the simulated disk really turned writes away; otherwise the errors above could
    // have had another cause.
    EXPECT_GT(disk.refused_writes(), 0);
    // SQLite says this when BEGIN meets a transaction left open. Its absence from the log means
    // that the failed writes were rolled back, not patched over by a retry.
    EXPECT_FALSE(log.contains("cannot start a transaction within a transaction"));
    EXPECT_EQ(integrity(), "ok");
}

// The same draw is offered again by the next poll: once there is room it is stored.
TEST_F(FullDiskTest, TheDrawOfTheFailedSaveIsStoredByTheNextSave) {
    disk.set_full(true);
    EXPECT_THROW(test::run(repo->save_batch({draw_record(1), draw_record(2)})), SqliteError);
    // The second failed save repeats the two draws and adds one, as a later poll would, so the
    // recovery has to cope with more than one failure in a row.
    EXPECT_THROW(test::run(repo->save_batch({draw_record(1), draw_record(2), draw_record(3)})), SqliteError);
    disk.set_full(false);
    // The count of four says that draws 1 to 3 were still new. Had a failed save left rows behind,
    // or been remembered as done, the number would be lower.
    EXPECT_EQ(test::run(repo->save_batch({draw_record(1), draw_record(2), draw_record(3), draw_record(4)})), 4);
    EXPECT_EQ(stored(), 4);
}

// SQLite's own size limit refuses a new page in the middle of a statement:
// the batch is undone and the writes go on once the limit is raised.
TEST_F(FullDiskTest, APageRefusedByTheSizeLimitLeavesTheConnectionUsable) {
    test::run(repo->save_batch({draw_record(0)}));
    // Taking the present size as the limit leaves no page to add, while the free space in existing
    // pages can still be used. That is why the failure comes partway through the batch and not at
    // its first row.
    const std::int64_t pages = tdb.scalar("PRAGMA page_count");
    test::run(db.execute("PRAGMA max_page_count = " + std::to_string(pages)));
    QList<LotteryData> many;
    // 2000 draws need far more room than the existing pages have left, so the batch is certain to
    // ask for a new one.
    for (int i = 1; i <= 2000; ++i) many << draw_record(i);
    // The list is passed without a move because the same draws are saved again below.
    EXPECT_EQ(dbtest::error_of(repo->save_batch(many)), "database or disk is full");
    // Draw 0 alone is left: the rows that did fit before the refusal were undone with the rest.
    EXPECT_EQ(stored(), 1);
    test::run(db.execute("PRAGMA max_page_count = 1073741823"));
    // The full count shows that no draw of the refused batch is in the way of its second try.
    EXPECT_EQ(test::run(repo->save_batch(many)), 2000);
    EXPECT_EQ(stored(), 2001);
    EXPECT_EQ(integrity(), "ok");
}

}  // namespace

namespace {

// ------------------------------------------------------------------ the engine's fault watch

class FaultWatchTest : public FullDiskTest {
protected:
    // Runs after the base fixture is complete, so the writes that created the tables are not
    // watched. The second argument of the failure callback is ignored here.
    void SetUp() override {
        db.watch_faults({.failed = [this](const StoreFault& f, bool) { faults.push_back(f); },
                         .writes_again = [this] { ++writes_again; }});
    }
    // Gives the error text of one insert, or an empty text when it was stored.
    std::string write(int i) { return dbtest::error_of(db.execute(kInsert, draw_params(i))); }

    std::vector<StoreFault> faults;
    int writes_again = 0;
};

struct FaultCase {
    const char* name;
    // Turns the fault on and off again. It gets both the disk and the connection, since one case
    // acts on the first and the other on the second.
    std::function<void(test::FullDiskVfs&, AsyncDB&, bool on)> set;
    std::string error;
    StoreFault::Kind kind;
    const char* text;  // before the file's path
};

TEST_F(FaultWatchTest, EachFaultOfTheStoreIsToldAndSoIsTheFirstWriteAfterIt) {
    const FaultCase cases[] = {
        {"a full disk", [](test::FullDiskVfs& disk, AsyncDB&, bool on) { disk.set_full(on); },
         "database or disk is full", StoreFault::Kind::Full, "数据库所在磁盘已满: "},
        {"a store SQLite will not write",
         [](test::FullDiskVfs&, AsyncDB& db, bool on) {
             // query_only makes this connection refuse writes while the file itself stays
             // writable. The expected kind is therefore the general ReadOnly, not the one for a
             // read-only file.
             test::run(db.execute(on ? "PRAGMA query_only = ON" : "PRAGMA query_only = OFF"));
         },
         "attempt to write a readonly database", StoreFault::Kind::ReadOnly, "数据库无法写入（只读）: "},
    };
    int next = 0;
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both records belong to the fixture and would otherwise carry over from the case before.
        faults.clear();
        writes_again = 0;
        c.set(disk, db, true);
        EXPECT_EQ(write(next++), c.error);
        EXPECT_EQ(write(next++), c.error);
        // Two failures must give two reports, as the watch doesn't merge repeats. It is an ASSERT
        // because the next lines index the list.
        ASSERT_EQ(faults.size(), 2u) << "every failure is told; the listener decides what to show";
        EXPECT_EQ(faults[0].kind, c.kind);
        // The fault carries the absolute path, whatever form the database was opened with.
        EXPECT_EQ(faults[0].file, QFileInfo(tdb.file()).absoluteFilePath());
        EXPECT_EQ(faults[0].text(), QString::fromUtf8(c.text) + faults[0].file);
        EXPECT_EQ(writes_again, 0);
        // Holds in the second case as well only because each round ends by emptying the table.
        EXPECT_EQ(stored(), 0) << "reads go on meanwhile";
        c.set(disk, db, false);
        EXPECT_EQ(write(next++), "");
        // The second success must not be reported again: the signal marks the change from failing
        // to writing, not each good write.
        EXPECT_EQ(write(next++), "");
        EXPECT_EQ(writes_again, 1) << "only the first write after the fault";
        // Removes the two draws stored after the fault, so that the next case again expects a
        // count of 0.
        test::run(db.execute("DELETE FROM lottery_data"));
    }
}

TEST_F(FaultWatchTest, AFailureOfTheStatementIsNoFaultOfTheStore) {
    // The null is bound to numbers, which is declared NOT NULL. The statement is at fault, and the
    // same store would take a correct one.
    EXPECT_EQ(dbtest::error_of(db.execute(kInsert, DbParams{"Ethereum1", "1", nullptr, "2024-01-01 00:00:00"})),
              "NOT NULL constraint failed: lottery_data.numbers");
    EXPECT_NE(dbtest::error_of(db.fetch_one("SELECT * FROM no_such_table")), "");
    EXPECT_TRUE(faults.empty());
    EXPECT_EQ(write(1), "");
    // With no fault reported before it, a successful write has nothing to announce.
    EXPECT_EQ(writes_again, 0);
}

// ------------------------------------------------------------------ a damaged file

QByteArray file_bytes(const QString& path) {
    QFile f(path);
    // A file that can't be opened gives an empty array rather than an error.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A copy of a store with 4 KB of noise written over its second page (where the
// draws' table starts): reads and writes of the draws fail, the watch hears
// of a damaged file at the first failure, and the file is left as it was.
TEST(DamagedStore, TheFirstMalformedErrorIsToldAsADamagedFileAndTheFileIsLeftAlone) {
    QTemporaryDir dir;
    const QString original = dir.filePath(QStringLiteral("lottery.db"));
    const QString damaged = dir.filePath(QStringLiteral("damaged.db"));
    {
        // The store is built and closed in a block of its own, so no connection has the file open
        // when it is copied.
        AsyncDB db(original.toStdString());
        test::run(db.connect());
        test::run(db.init_tables());
        std::vector<DbParams> rows;
        for (int i = 0; i < 500; ++i) rows.push_back(draw_params(i));
        test::run(db.execute_many(kInsert, std::move(rows)));
        test::run(db.close());
    }
    ASSERT_TRUE(QFile::copy(original, damaged));
    ASSERT_TRUE(test::overwrite_with_noise(damaged, 4096));
    // Taken after the noise and before the file is opened, so it records the damaged state that
    // must survive.
    const QByteArray before = file_bytes(damaged);

    std::vector<StoreFault> faults;
    {
        AsyncDB db(damaged.toStdString());
        // Set before connect, so that damage met while opening would be reported as well. The
        // other callback is left empty, since no write is expected to succeed.
        db.watch_faults({.failed = [&](const StoreFault& f, bool) { faults.push_back(f); }, .writes_again = {}});
        test::run(db.connect());
        // Reading the whole table has to pass through the overwritten page, so the damage can't go
        // unnoticed.
        EXPECT_EQ(dbtest::error_of(db.fetch_all("SELECT * FROM lottery_data")), "database disk image is malformed");
        ASSERT_FALSE(faults.empty());
        EXPECT_EQ(faults[0].kind, StoreFault::Kind::Damaged);
        EXPECT_EQ(faults[0].text(), "数据库文件已损坏: " + QFileInfo(damaged).absoluteFilePath());
        // Only the failure is checked, not its wording. The loop after it makes sure that later
        // reports keep the same kind.
        EXPECT_NE(dbtest::error_of(db.execute(kInsert, draw_params(9999))), "");
        for (const StoreFault& f : faults) EXPECT_EQ(f.kind, StoreFault::Kind::Damaged);
        // Closing may itself write to a file, so the bytes are compared only after it.
        test::run(db.close());
    }
    EXPECT_EQ(file_bytes(damaged), before) << "the damaged file is neither repaired nor replaced";
}

// Once a read has shown the file damaged, no writer reaches it, whatever
// table it writes (here the sound pattern table): a statement, a batch, the
// pattern repository's save, a transaction, and a transaction that met the
// damage itself after a write of its own (its commit is refused). Reads of
// sound pages go on, and the file is as it was when the program closes.
TEST(DamagedStore, NoWriteReachesTheFileOnceItIsKnownDamagedAndReadsGoOn) {
    QTemporaryDir dir;
    const QString original = dir.filePath(QStringLiteral("lottery.db"));
    // Static, so the lambdas below can use it without capturing. A lambda that captures couldn't
    // become the plain function pointer that Form holds.
    static const std::string kPattern =
        "INSERT OR REPLACE INTO pattern_data (game_code, position, pattern_type, pattern_value, omission) "
        "VALUES ('Ethereum1', '万位', '大小', ?, 1)";
    static const auto value = [](const char* v) { return DbParams(PositionalParams{DbValue(std::string(v))}); };
    {
        AsyncDB db(original.toStdString());
        test::run(db.connect());
        test::run(db.init_tables());
        std::vector<DbParams> rows;
        for (int i = 0; i < 500; ++i) rows.push_back(draw_params(i));
        test::run(db.execute_many(kInsert, std::move(rows)));
        // The one sound row. The forms below write other values, so a write that got through would
        // change the count of 1 checked later.
        test::run(db.execute(kPattern, value("大")));
        test::run(db.close());
    }
    ASSERT_TRUE(test::overwrite_with_noise(original, 4096));  // the draws' table
    const QByteArray before = file_bytes(original);

    struct Form {
        const char* name;
        async_core::Task<> (*write)(AsyncDB&);
        // False means the test reads the damaged table first, so the connection already knows.
        // True leaves the discovery to the transaction itself.
        bool meets_the_damage_itself;
    };
    const Form forms[] = {
        {"a statement", [](AsyncDB& db) -> async_core::Task<> { co_await db.execute(kPattern, value("小")); }, false},
        {"a batch",
         [](AsyncDB& db) -> async_core::Task<> {
             std::vector<DbParams> rows{value("小"), value("单")};
             co_await db.execute_many(kPattern, std::move(rows));
         },
         false},
        {"the pattern repository's save",
         [](AsyncDB& db) -> async_core::Task<> {
             PatternRow row;
             row.game_code = QStringLiteral("Ethereum1");
             row.position = QStringLiteral("万位");
             row.pattern_type = QStringLiteral("单双");
             row.pattern_value = QStringLiteral("单");
             std::vector<PatternRow> rows{row};
             // The temporary repository lives until the end of the full expression, and so through
             // the co_await. The empty deleter leaves the database to the block that owns it.
             co_await PatternRepository(std::shared_ptr<AsyncDB>(&db, [](AsyncDB*) {})).save_batch(std::move(rows));
         },
         false},
        {"a transaction",
         [](AsyncDB& db) -> async_core::Task<> {
             TransactionBody body = [](Transaction& tx) -> async_core::Task<> {
                 co_await tx.execute(kPattern, value("小"));
             };
             co_await db.transaction(body);
         },
         false},
        {"a transaction that meets the damage after its write",
         [](AsyncDB& db) -> async_core::Task<> {
             TransactionBody body = [](Transaction& tx) -> async_core::Task<> {
                 co_await tx.execute(kPattern, value("小"));
                 bool failed = false;  // a writer that goes on after a failed read
                 // Swallowing the error lets the body end normally, so a commit is attempted, and
                 // that is the step that has to refuse.
                 try {
                     co_await tx.fetch_all("SELECT * FROM lottery_data");
                 } catch (const SqliteError&) {
                     failed = true;
                 }
                 // EXPECT is needed here: an ASSERT leaves with a plain return, which a coroutine
                 // doesn't allow.
                 EXPECT_TRUE(failed);
             };
             co_await db.transaction(body);
         },
         true},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        const QString damaged = dir.filePath(QStringLiteral("damaged.db"));
        // QFile::copy won't replace an existing file, so the copy of the round before has to go
        // first. Each form thus starts from the same damaged bytes.
        QFile::remove(damaged);
        ASSERT_TRUE(QFile::copy(original, damaged));
        {
            AsyncDB db(damaged.toStdString());
            test::run(db.connect());
            if (!form.meets_the_damage_itself) {
                EXPECT_EQ(dbtest::error_of(db.fetch_all("SELECT * FROM lottery_data")),
                          "database disk image is malformed");
            }
            // The five forms must end in the same message, whether the damage was known beforehand
            // or found inside the transaction.
            EXPECT_EQ(dbtest::error_of(form.write(db)), "数据库文件已损坏，不再写入");
            EXPECT_EQ(test::run(db.fetch_all("SELECT pattern_value FROM pattern_data")).size(), 1u)
                << "the sound table is still read, and holds what it held";
            test::run(db.close());
        }
        EXPECT_EQ(file_bytes(damaged), before) << "nothing reached the file";
    }
}

// ------------------------------------------------------------------ what a failure says

TEST(StoreFaultKind, TheFileSystemDecidesWhatAFailureSays) {
    using Kind = StoreFault::Kind;
    // The facts of a healthy path. The variants below are copies of it with one circumstance
    // changed, so a different verdict can be traced to that change.
    PathFacts sound;
    sound.path = QStringLiteral("/d/lottery.db");
    sound.parent = QStringLiteral("/d");
    sound.exists = sound.readable = sound.writable = true;
    sound.parent_exists = sound.parent_is_folder = sound.parent_writable = true;
    sound.free_bytes = 1ull << 30;
    // Works on a copy, so sound stays as it is for the next variant.
    auto with = [&](auto change) {
        PathFacts f = sound;
        change(f);
        return f;
    };
    const PathFacts read_only_file = with([](PathFacts& f) { f.writable = false; });
    // Takes away reading and writing together, so the cases that use it also show that Unreadable
    // wins over the kind for a read-only file.
    const PathFacts unreadable_file = with([](PathFacts& f) { f.readable = f.writable = false; });
    const PathFacts read_only_folder = with([](PathFacts& f) { f.parent_writable = false; });
    // 4096 free bytes count as no room, against 1 GiB in the healthy facts.
    const PathFacts full = with([](PathFacts& f) { f.free_bytes = 4096; });
    const PathFacts folder_in_place = with([](PathFacts& f) { f.is_folder = true; });
    const PathFacts no_folder = with([](PathFacts& f) {
        f.exists = f.writable = false;
        f.parent_exists = f.parent_is_folder = f.parent_writable = false;
    });
    // The code may be a primary or an extended one; the low byte of an extended code is its
    // primary code. An empty kind means the error is no fault of the store.
    const struct {
        const char* name;
        int code;
        PathFacts facts;
        std::optional<Kind> kind;
    } cases[] = {
        {"SQLite's full disk", SQLITE_FULL, sound, Kind::Full},
        {"an I/O error on a disk without room", SQLITE_IOERR_WRITE, full, Kind::Full},
        {"an I/O error on a sound disk", SQLITE_IOERR_WRITE, sound, Kind::Io},
        {"a read-only refusal of a read-only file", SQLITE_READONLY, read_only_file, Kind::ReadOnlyFile},
        {"a read-only refusal in a read-only folder", SQLITE_READONLY_DBMOVED, read_only_folder, Kind::ReadOnlyFolder},
        {"a read-only refusal the file system does not explain", SQLITE_READONLY, sound, Kind::ReadOnly},
        {"an I/O error in a read-only folder", SQLITE_IOERR, read_only_folder, Kind::ReadOnlyFolder},
        {"no file opened in a read-only folder", SQLITE_CANTOPEN, read_only_folder, Kind::ReadOnlyFolder},
        {"a folder where the file should be", SQLITE_CANTOPEN, folder_in_place, Kind::NotAFile},
        {"a missing folder", SQLITE_CANTOPEN, no_folder, Kind::NoFolder},
        {"no file opened for no reason found", SQLITE_CANTOPEN, sound, Kind::CannotOpen},
        {"no file opened that cannot be read", SQLITE_CANTOPEN, unreadable_file, Kind::Unreadable},
        {"an I/O error on a file that cannot be read", SQLITE_IOERR_READ, unreadable_file, Kind::Unreadable},
        {"a malformed page", SQLITE_CORRUPT, sound, Kind::Damaged},
        {"no database at all", SQLITE_NOTADB, sound, Kind::Damaged},
        {"a constraint", SQLITE_CONSTRAINT_NOTNULL, full, std::nullopt},
        {"a busy store", SQLITE_BUSY, full, std::nullopt},
        {"a transaction SQLite ended", SQLITE_ABORT_ROLLBACK, full, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last three cases pass the facts of a full disk and still expect no fault: the file
        // system explains an error only when its code points to the store.
        const std::optional<StoreFault> fault = classify_store_error(c.code, c.facts);
        // Ends the test on a mismatch, before the kind of a missing fault could be read.
        ASSERT_EQ(fault.has_value(), c.kind.has_value());
        if (fault) {
            EXPECT_EQ(fault->kind, *c.kind);
        }
    }
}

// A start that fails on the store says which path is wrong and how, with
// SQLite's own words after it.
TEST(StoreFaultKind, AFolderInTheStoresPlaceIsNamedAtStart) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lottery.db"));
    // Puts a folder exactly where the database file should be, which SQLite can't open as a file.
    ASSERT_TRUE(QDir().mkpath(path));
    AsyncDB db(path.toStdString());
    try {
        test::run(db.connect());
        // Reached only if connect succeeds. It records a failure and returns without throwing, so
        // the handler below doesn't catch it.
        FAIL() << "a folder opened as a store";
    } catch (const std::exception& e) {
        const std::string text = describe_store_failure(e, path);
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the text begins with the reason and the full path.
        EXPECT_EQ(text.rfind(("数据库路径是文件夹，不是文件: " + QFileInfo(path).absoluteFilePath()).toStdString(), 0),
                  0u)
            << text;
        // SQLite's wording for a file it can't open has to be kept, as the detail behind the plain
        // reason.
        EXPECT_NE(text.find("unable to open database file"), std::string::npos) << text;
    }
}

}  // namespace
