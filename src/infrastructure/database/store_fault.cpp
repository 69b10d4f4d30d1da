/*
 * Turns a failed SQLite call into a statement about the database file or its disk, worded for the
 * user. classify_store_error decides from the result code and the given path facts alone;
 * store_fault_of gathers those facts first, and describe_store_failure starts from a caught
 * exception. An empty optional means the code does not point to the store, and
 * describe_store_failure then falls back to the error's own text. Nothing is kept between calls.
 */
#include "src/infrastructure/database/store_fault.h"

#include "src/infrastructure/database/sqlite_handle.h"

#include <sqlite3.h>

// A kind without a case here would yield the bare file path from the last line, so each new kind
// needs its own wording.
QString StoreFault::text(const QString& store) const {
    switch (kind) {
        case Kind::Full:
            return store + QStringLiteral("所在磁盘已满: ") + file;
        case Kind::Unreadable:
            return store + QStringLiteral("文件无法读取（没有权限）: ") + file;
        case Kind::ReadOnlyFile:
            return store + QStringLiteral("文件只读: ") + file;
        case Kind::ReadOnlyFolder:
            return store + QStringLiteral("所在文件夹只读: ") + folder;
        case Kind::ReadOnly:
            return store + QStringLiteral("无法写入（只读）: ") + file;
        case Kind::Damaged:
            return store + QStringLiteral("文件已损坏: ") + file;
        case Kind::NotAFile:
            return store + QStringLiteral("路径是文件夹，不是文件: ") + file;
        case Kind::NoFolder:
            return store + QStringLiteral("所在文件夹不存在: ") + folder;
        case Kind::Io:
            return QStringLiteral("读写") + store + QStringLiteral("文件时磁盘出错: ") + file;
        case Kind::CannotOpen:
            return QStringLiteral("无法打开") + store + QStringLiteral("文件: ") + file;
    }
    return file;
}

QString StoreFault::resume_hint() const {
    switch (kind) {
        case Kind::Full:
            return QStringLiteral("腾出磁盘空间后会自动继续保存。");
        case Kind::ReadOnly:
        case Kind::ReadOnlyFile:
        case Kind::ReadOnlyFolder:
            return QStringLiteral("恢复写入权限后会自动继续保存。");
        default:
            return QStringLiteral("问题消除后会自动继续保存。");
    }
}

std::optional<StoreFault> classify_store_error(int sqlite_code, const PathFacts& file) {
    using Kind = StoreFault::Kind;
    // An extended code carries its primary code in the low byte: SQLITE_IOERR_WRITE is 778, and
    // 778 & 0xff gives 10, which is SQLITE_IOERR.
    const int primary = sqlite_code & 0xff;
    auto fault = [&](Kind kind) { return StoreFault{kind, file.path, file.parent}; };
    // What the file system shows of a file or folder that refuses writes
    // (a file that cannot even be read is no read-only one).
    auto read_only = [&]() -> std::optional<StoreFault> {
        if (file.exists && !file.is_folder && !file.readable) return fault(Kind::Unreadable);
        if (file.exists && !file.writable) return fault(Kind::ReadOnlyFile);
        if (file.parent_exists && !file.parent_writable) return fault(Kind::ReadOnlyFolder);
        return std::nullopt;
    };

    switch (primary) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return file.exists && file.is_folder ? fault(Kind::NotAFile) : fault(Kind::Damaged);
        case SQLITE_FULL:
            return fault(Kind::Full);
        case SQLITE_READONLY:
            // The code itself says that writing was refused, so a fault is returned even when the
            // path facts show no cause.
            return read_only().value_or(fault(Kind::ReadOnly));
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
            break;
        default:
            return std::nullopt;
    }
    // The three codes that reach this point leave the cause open, so the path facts are tried in
    // turn and the first match wins. The folder must be checked before read_only, which returns
    // nothing for a missing parent.
    if (file.exists && file.is_folder) return fault(Kind::NotAFile);
    if (!file.parent_exists || !file.parent_is_folder) return fault(Kind::NoFolder);
    if (auto ro = read_only()) return ro;
    if (file.disk_full()) return fault(Kind::Full);
    // With no cause found in the path facts, the primary code picks the kind.
    if (primary == SQLITE_IOERR) return fault(Kind::Io);
    if (primary == SQLITE_PERM) return fault(Kind::ReadOnly);
    return fault(Kind::CannotOpen);
}

std::optional<StoreFault> store_fault_of(int sqlite_code, const QString& db_path) {
    return classify_store_error(sqlite_code, path_facts(db_path));
}

std::string describe_store_failure(const std::exception& error, const QString& db_path, const QString& store) {
    // Only a SqliteError carries a result code to classify; other exceptions keep their own text.
    const auto* sqlite = dynamic_cast<const SqliteError*>(&error);
    if (!sqlite) return error.what();
    const std::optional<StoreFault> fault = store_fault_of(sqlite->code(), db_path);
    if (!fault) return error.what();
    return (fault->text(store) + QStringLiteral("（") + QString::fromUtf8(error.what()) + QStringLiteral("）"))
        .toStdString();
}
