#pragma once

// What a failed SQLite call says of the store itself (the file and the disk
// it is on) rather than of the statement: a full disk, a read-only file or
// folder, a damaged file, a folder where the file should be. The texts name
// the file or folder and what is wrong with it, for the start-up error and
// for the notice the user is shown while the program runs.

#include "src/core/utils/path_facts.h"

#include <QString>

#include <exception>
#include <optional>
#include <string>

struct StoreFault {
    enum class Kind {
        Full,            // no room left on the disk
        Unreadable,      // the file cannot be read (no permission)
        ReadOnlyFile,    // the file cannot be written
        ReadOnlyFolder,  // the folder cannot take the file or its journal
        ReadOnly,        // SQLite refuses to write, the file system says nothing
        Damaged,         // the file is no sound database
        NotAFile,        // a folder stands where the file should be
        NoFolder,        // the folder is missing
        Io,              // another failure of the disk
        CannotOpen,      // the file cannot be opened, for no reason found
    };
    Kind kind;
    QString file;    // absolute path of the store
    QString folder;  // absolute path of its folder

    // "数据库所在磁盘已满: /…/lottery.db" and the like; `store` names the store ("数据库").
    QString text(const QString& store = QStringLiteral("数据库")) const;
    // What lets saving go on again by itself ("腾出磁盘空间后会自动继续保存。" …).
    QString resume_hint() const;
};

// The fault a failure with this SQLite result code (primary or extended)
// points to, given what the file system says of the store's path; none for a
// failure of the statement (a constraint, a busy database, a misuse).
std::optional<StoreFault> classify_store_error(int sqlite_code, const PathFacts& file);
// The same, reading the file system.
std::optional<StoreFault> store_fault_of(int sqlite_code, const QString& db_path);

// A failure to open or prepare a store at start-up as the user reads it: the
// fault's text with SQLite's own words after it, or the error's own text when
// it is no fault of the store.
std::string describe_store_failure(const std::exception& error, const QString& db_path,
                                   const QString& store = QStringLiteral("数据库"));
