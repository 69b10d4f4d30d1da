#pragma once

// What the file system says of a path the program writes to (a store, the log
// folder): whether it is there, a folder, writable, and how much room its disk
// has left. Read when a write failed, to tell the user what is wrong in words
// of their own rather than SQLite's or the C library's.

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

struct PathFacts {
    QString path;    // absolute
    QString parent;  // absolute folder holding it
    bool exists = false;
    bool is_folder = false;
    bool readable = false;  // false for a missing path
    bool writable = false;  // false for a missing path
    bool parent_exists = false;
    bool parent_is_folder = false;
    bool parent_writable = false;
    std::optional<std::uintmax_t> free_bytes;  // on the disk the path (or its nearest existing folder) is on

    // Less room than this and a failed write is put down to a full disk.
    static constexpr std::uintmax_t kFullBelowBytes = 1024 * 1024;
    bool disk_full() const { return free_bytes && *free_bytes < kFullBelowBytes; }
};

PathFacts path_facts(const QString& path);

// Test seam: while set, the room left on the disk holding `folder` is what
// `probe` answers, where it answers at all (a disk made to fill up); else the
// file system is asked. Set it before any store is opened.
using FreeSpaceProbe = std::function<std::optional<std::uintmax_t>(const QString& folder)>;
void set_free_space_probe(FreeSpaceProbe probe);

// Why a folder cannot take the program's files, in the user's words
// ("不是文件夹", "只读", "磁盘已满", "无法创建"); empty when nothing is found.
QString folder_problem(const PathFacts& folder);
