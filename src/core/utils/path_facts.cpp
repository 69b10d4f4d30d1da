/*
 * Gathers what the file system reports about a path and turns it into a short reason a folder
 * cannot be used. path_facts fills the record, asking an installed probe for free space before the
 * file system, and folder_problem then judges the record alone without touching the disk again.
 * The probe is shared by all threads behind a mutex.
 */
#include "src/core/utils/path_facts.h"

#include <QDir>
#include <QFileInfo>

#include <filesystem>
#include <mutex>
#include <system_error>

namespace {
std::mutex g_probe_mutex;
FreeSpaceProbe& free_space_probe() {
    static FreeSpaceProbe probe;
    return probe;
}

std::optional<std::uintmax_t> probed_free_space(const QString& folder) {
    FreeSpaceProbe probe;
    {
        // The probe is copied under the lock and called after it is released, so a slow probe does
        // not block others and one that sets a new probe cannot deadlock.
        const std::lock_guard lock(g_probe_mutex);
        probe = free_space_probe();
    }
    return probe ? probe(folder) : std::nullopt;
}
}  // namespace

void set_free_space_probe(FreeSpaceProbe probe) {
    const std::lock_guard lock(g_probe_mutex);
    free_space_probe() = std::move(probe);
}

PathFacts path_facts(const QString& path) {
    PathFacts facts;
    const QFileInfo info(path);
    facts.path = info.absoluteFilePath();
    facts.parent = info.absolutePath();
    facts.exists = info.exists();
    facts.is_folder = info.isDir();
    facts.readable = facts.exists && info.isReadable();
    facts.writable = facts.exists && info.isWritable();
    const QFileInfo parent(facts.parent);
    facts.parent_exists = parent.exists();
    facts.parent_is_folder = parent.isDir();
    facts.parent_writable = facts.parent_exists && parent.isWritable();

    // The room left is that of the nearest folder that exists.
    QString probe = facts.exists && facts.is_folder ? facts.path : facts.parent;
    while (!QFileInfo(probe).isDir()) {
        const QString up = QFileInfo(probe).absolutePath();
        // A root folder is its own parent; without this stop a missing root would loop forever.
        if (up == probe) break;
        probe = up;
    }
    if (const std::optional<std::uintmax_t> probed = probed_free_space(probe)) {
        facts.free_bytes = probed;
        return facts;
    }
    // The error_code overload reports failure without throwing; free_bytes then stays empty and
    // disk_full() is false.
    std::error_code ec;
    const std::filesystem::space_info space = std::filesystem::space(probe.toStdString(), ec);
    if (!ec) facts.free_bytes = space.available;
    return facts;
}

// The first match wins, so a more specific cause must stay ahead of a general one. A missing
// folder gets a reason in every case, even when its parent looks usable.
QString folder_problem(const PathFacts& folder) {
    if (folder.exists && !folder.is_folder) return QStringLiteral("不是文件夹");
    if (!folder.exists) {
        if (folder.parent_exists && !folder.parent_is_folder) return QStringLiteral("所在路径不是文件夹");
        if (folder.parent_exists && !folder.parent_writable) return QStringLiteral("无法创建（上级文件夹只读）");
        if (folder.disk_full()) return QStringLiteral("无法创建（磁盘已满）");
        return QStringLiteral("无法创建");
    }
    if (!folder.writable) return QStringLiteral("只读");
    if (folder.disk_full()) return QStringLiteral("磁盘已满");
    return {};
}
