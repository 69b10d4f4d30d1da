/*
 * Makes backup copies of the SQLite store, finds the newest one, and compacts the store in place.
 * A backup picks its file names on the calling side, then hands the copying to a pool thread with
 * two SQLite handles of its own, so it takes neither of the engine's locks. Optimisation goes the
 * other way, sending its statements through the engine one by one. Backup names carry the
 * timestamp that the search for the newest copy later sorts by, so the naming and the search
 * pattern must change together.
 */
#include "src/infrastructure/database/db_maintenance.h"

#include "src/core/logger_manager.h"
#include "src/infrastructure/async_core/jobs.h"
#include "src/infrastructure/database/async_db.h"

#include <sqlite3.h>

#include <QDir>
#include <QFileInfo>
#include <QThreadPool>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace {
const Logger kLog = get_logger("src.infrastructure.database.db_maintenance");

namespace fs = std::filesystem;

// How long a backup waits for a source that another connection holds locked.
constexpr auto kBackupBusyLimit = std::chrono::seconds(30);
// SQLite waits this long inside a single call, and the backup deadline is only checked between
// calls. A step begun at 29 s can therefore hold the job until about 39 s.
constexpr int kBusyTimeoutMs = 10000;

std::int64_t file_size_or_zero(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

// Owns one sqlite3 handle for the backup job.
struct Handle {
    sqlite3* db = nullptr;
    // A failed open can still leave a handle that must be closed, so closing depends on the
    // pointer and not on the open's result.
    ~Handle() {
        if (db) sqlite3_close_v2(db);
    }
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
    }
};

void open_handle(Handle& h, const fs::path& path, int flags) {
    if (sqlite3_open_v2(path.string().c_str(), &h.db, flags, nullptr) != SQLITE_OK)
        h.fail("无法打开数据库 " + path.string());
    sqlite3_busy_timeout(h.db, kBusyTimeoutMs);
}

// Runs on a worker thread: the whole database in one backup step (one read
// snapshot of the source), into `part`, which is renamed to `target` only
// once complete.
std::int64_t copy_database(const fs::path& source, const fs::path& part, const fs::path& target) {
    std::error_code ec;
    fs::remove(part, ec);
    try {
        {
            // This inner scope closes both handles before the rename, because Windows refuses to
            // rename a file that is still open.
            Handle src;
            Handle dst;
            open_handle(src, source, SQLITE_OPEN_READONLY);
            open_handle(dst, part, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            sqlite3_backup* backup = sqlite3_backup_init(dst.db, "main", src.db, "main");
            if (!backup) dst.fail("无法开始备份");
            const auto deadline = std::chrono::steady_clock::now() + kBackupBusyLimit;
            int rc = SQLITE_OK;
            while (true) {
                // -1 asks for all remaining pages at once. Busy and locked are the retryable
                // results; any other ends the loop.
                rc = sqlite3_backup_step(backup, -1);
                if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
                if (std::chrono::steady_clock::now() >= deadline) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            // Finished before the result is checked, so the backup object is released on the
            // failure path too, while both connections are still open.
            sqlite3_backup_finish(backup);
            if (rc != SQLITE_DONE) dst.fail("备份失败");
            // A single self-contained file, readable anywhere.
            if (sqlite3_exec(dst.db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK)
                dst.fail("备份文件设置失败");
        }
        fs::rename(part, target);
    } catch (...) {
        // The error_code form does not throw, so a failed removal cannot replace the original
        // exception.
        fs::remove(part, ec);
        throw;
    }
    return file_size_or_zero(target);
}

// With stem "a", tries a.db, then a_2.db, a_3.db and so on until a name is free.
fs::path unused_name(const fs::path& folder, const std::string& stem) {
    fs::path candidate = folder / (stem + ".db");
    for (int n = 2; fs::exists(candidate); ++n) candidate = folder / (stem + "_" + std::to_string(n) + ".db");
    return candidate;
}
}  // namespace

QString database_backup_folder(const fs::path& db_path) {
    return QFileInfo(QString::fromStdString(db_path.string())).absolutePath() + QStringLiteral("/backup");
}

std::optional<QString> newest_database_backup(const fs::path& db_path) {
    // "<name>_backup_<yyyyMMdd_HHmmss>[_n].db": the name orders them by time.
    const QString stem = QString::fromStdString(db_path.stem().string());
    const QDir folder(database_backup_folder(db_path));
    // An unfinished copy ends in ".db.part", so the pattern passes over it.
    const QStringList names = folder.entryList({stem + QStringLiteral("_backup_*.db")}, QDir::Files, QDir::Name);
    if (names.isEmpty()) return std::nullopt;
    return folder.absoluteFilePath(names.back());
}

std::int64_t database_size_on_disk(const fs::path& db_path) {
    fs::path wal = db_path;
    // Appends to the file name without a separator: app.db gives app.db-wal.
    wal += "-wal";
    return file_size_or_zero(db_path) + file_size_or_zero(wal);
}

async_core::Task<DatabaseBackupResult> backup_database(const AsyncDB& db, QString folder, QDateTime now) {
    const fs::path source = db.db_path();
    if (!fs::exists(source)) throw std::runtime_error("数据库文件不存在: " + source.string());
    const fs::path dir = fs::path(folder.toStdString());
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir))
        throw std::runtime_error("无法创建备份目录 " + dir.string() + ": " + ec.message());

    const std::string stem = source.stem().string() + "_backup_" + now.toString("yyyyMMdd_HHmmss").toStdString();
    const fs::path target = unused_name(dir, stem);
    fs::path part = target;
    part += ".part";

    async_core::ThreadPoolExecutor pool(QThreadPool::globalInstance());
    // The paths are captured by value, so the worker thread touches neither the engine nor this
    // coroutine's locals.
    auto job = [source, part, target] { return copy_database(source, part, target); };
    const std::int64_t bytes = co_await async_core::run_on(pool, std::move(job), async_core::OnCancel::RunToEnd);
    kLog.info("数据库已备份: " + target.string() + ", 大小: " + std::to_string(bytes));
    co_return DatabaseBackupResult{QString::fromStdString(target.string()), bytes};
}

// Must not be called from a task inside its own transaction, where db.execute fails at once;
// VACUUM cannot run within one anyway.
async_core::Task<DatabaseOptimizeResult> optimize_database(AsyncDB& db) {
    DatabaseOptimizeResult result;
    result.size_before = database_size_on_disk(db.db_path());
    co_await db.execute("PRAGMA optimize");
    co_await db.execute("VACUUM");
    // In write-ahead mode VACUUM writes the rebuilt pages to the log, so the log is folded back
    // and truncated before the final size is taken.
    co_await db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    result.size_after = database_size_on_disk(db.db_path());
    kLog.info("数据库优化完成: " + std::to_string(result.size_before) + " -> " + std::to_string(result.size_after));
    co_return result;
}
