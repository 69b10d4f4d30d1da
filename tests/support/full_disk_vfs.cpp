/*
 * Wraps SQLite's default file system in a second one whose functions forward to the real one, with
 * reads and writes first asking the live FullDiskVfs whether to refuse. SQLite calls plain
 * functions, so these reach the object and the real file system through pointers the constructor
 * sets before it registers the table. x_open gives each accepted file its method table, and
 * SQLite's later calls on that file go through it. The destructor makes the real file system the
 * default again.
 */
#include "tests/support/full_disk_vfs.h"

#include "src/core/utils/path_facts.h"

#include <sqlite3.h>

#include <cstring>
#include <stdexcept>

namespace test {
namespace {

// The one disk in use (SQLite's file system table is process-wide).
FullDiskVfs* g_disk = nullptr;
sqlite3_vfs* g_real = nullptr;
// SQLite links this very object into its list instead of copying it, so it needs static storage
// and must stay unchanged while registered.
sqlite3_vfs g_vfs;

// Our file: the real file's state follows it in the same allocation.
struct File {
    // Must stay the first member: SQLite knows a File only as an sqlite3_file pointer, and the
    // casts here rely on both having the same address.
    sqlite3_file base;
    // this + 1 is the first byte after File. With 8-byte pointers File takes 8 bytes, so the real
    // file's state starts at offset 8, in the room szOsFile asks for.
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real(); }

int x_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int x_read(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
    // Refused before the real file is asked, so the buffer stays untouched.
    if (g_disk && g_disk->refuse_read()) return SQLITE_IOERR_READ;
    return real_of(f)->pMethods->xRead(real_of(f), buf, amount, offset);
}
int x_write(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
    // refuse_write also counts the refusal, so it must be asked once per write. A refused write
    // leaves nothing behind, not even a part.
    if (g_disk && g_disk->refuse_write()) return SQLITE_FULL;
    return real_of(f)->pMethods->xWrite(real_of(f), buf, amount, offset);
}
// Truncating, syncing and locking have no filter: they reach the real file even while the disk is
// full or unreadable.
int x_truncate(sqlite3_file* f, sqlite3_int64 size) { return real_of(f)->pMethods->xTruncate(real_of(f), size); }
int x_sync(sqlite3_file* f, int flags) { return real_of(f)->pMethods->xSync(real_of(f), flags); }
int x_file_size(sqlite3_file* f, sqlite3_int64* size) { return real_of(f)->pMethods->xFileSize(real_of(f), size); }
int x_lock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
int x_unlock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xUnlock(real_of(f), level); }
int x_check_reserved_lock(sqlite3_file* f, int* out) {
    return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
}
int x_file_control(sqlite3_file* f, int op, void* arg) {
    return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int x_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int x_device_characteristics(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int x_shm_map(sqlite3_file* f, int page, int page_size, int extend, void volatile** out) {
    return real_of(f)->pMethods->xShmMap(real_of(f), page, page_size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int x_shm_unmap(sqlite3_file* f, int delete_flag) { return real_of(f)->pMethods->xShmUnmap(real_of(f), delete_flag); }
// Memory-mapped reads are left to the plain reads.
int x_fetch(sqlite3_file*, sqlite3_int64, int, void** out) {
    *out = nullptr;
    // OK with a null pointer means that no mapping is available, not an error. SQLite then calls
    // xRead, where refuse_read can act.
    return SQLITE_OK;
}
int x_unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

// The entries are positional and must keep the order of sqlite3_io_methods. Version 3 is what
// makes SQLite consider the last two, the fetch pair.
const sqlite3_io_methods kMethods = {
    3,
    x_close,
    x_read,
    x_write,
    x_truncate,
    x_sync,
    x_file_size,
    x_lock,
    x_unlock,
    x_check_reserved_lock,
    x_file_control,
    x_sector_size,
    x_device_characteristics,
    x_shm_map,
    x_shm_lock,
    x_shm_barrier,
    x_shm_unmap,
    x_fetch,
    x_unfetch,
};

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    File* file = reinterpret_cast<File*>(f);
    // SQLite calls xClose after a failed open only when pMethods is set, so it stays null until
    // the real file is open and accepted.
    file->base.pMethods = nullptr;
    const int rc = g_real->xOpen(g_real, name, file->real(), flags, out_flags);
    // The real file's methods must offer what ours forward.
    if (rc == SQLITE_OK && file->real()->pMethods) {
        // The shared-memory methods came with version 2, and x_shm_map and its siblings call them
        // unchecked. SQLite will not close a file whose pMethods is null, so the real one is
        // closed here. Version 3 is not required, since the fetch pair forwards nothing.
        if (file->real()->pMethods->iVersion < 2) {
            file->real()->pMethods->xClose(file->real());
            return SQLITE_CANTOPEN;
        }
        file->base.pMethods = &kMethods;
    }
    return rc;
}
int x_delete(sqlite3_vfs*, const char* name, int sync_dir) { return g_real->xDelete(g_real, name, sync_dir); }
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) { return g_real->xAccess(g_real, name, flags, out); }
int x_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return g_real->xFullPathname(g_real, name, n, out);
}
void* x_dl_open(sqlite3_vfs*, const char* name) { return g_real->xDlOpen(g_real, name); }
void x_dl_error(sqlite3_vfs*, int n, char* out) { g_real->xDlError(g_real, n, out); }
void (*x_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return g_real->xDlSym(g_real, handle, symbol);
}
void x_dl_close(sqlite3_vfs*, void* handle) { g_real->xDlClose(g_real, handle); }
int x_randomness(sqlite3_vfs*, int n, char* out) { return g_real->xRandomness(g_real, n, out); }
int x_sleep(sqlite3_vfs*, int micros) { return g_real->xSleep(g_real, micros); }
int x_current_time(sqlite3_vfs*, double* out) { return g_real->xCurrentTime(g_real, out); }
int x_get_last_error(sqlite3_vfs*, int n, char* out) {
    return g_real->xGetLastError ? g_real->xGetLastError(g_real, n, out) : 0;
}
int x_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) { return g_real->xCurrentTimeInt64(g_real, out); }

}  // namespace

FullDiskVfs::FullDiskVfs() {
    // Thrown before any global changes, so the disk already in use keeps working.
    if (g_disk) throw std::logic_error("one FullDiskVfs at a time");
    // Looked up before g_vfs becomes the default; afterwards the lookup would return g_vfs itself
    // and each forwarded call would recurse.
    g_real = sqlite3_vfs_find(nullptr);
    // Version 2 added xCurrentTimeInt64, which x_current_time_int64 calls without a check.
    if (!g_real || g_real->iVersion < 2) throw std::runtime_error("no usable SQLite file system");
    std::memset(&g_vfs, 0, sizeof g_vfs);
    g_vfs.iVersion = 2;
    // SQLite allocates this many bytes per file: if File takes 8 and the real file needs 120, it
    // reserves 128.
    g_vfs.szOsFile = static_cast<int>(sizeof(File)) + g_real->szOsFile;
    g_vfs.mxPathname = g_real->mxPathname;
    g_vfs.zName = "vk_full_disk";
    g_vfs.xOpen = x_open;
    g_vfs.xDelete = x_delete;
    g_vfs.xAccess = x_access;
    g_vfs.xFullPathname = x_full_pathname;
    g_vfs.xDlOpen = x_dl_open;
    g_vfs.xDlError = x_dl_error;
    g_vfs.xDlSym = x_dl_sym;
    g_vfs.xDlClose = x_dl_close;
    g_vfs.xRandomness = x_randomness;
    g_vfs.xSleep = x_sleep;
    g_vfs.xCurrentTime = x_current_time;
    g_vfs.xGetLastError = x_get_last_error;
    g_vfs.xCurrentTimeInt64 = x_current_time_int64;
    g_disk = this;
    // The probe captures this, so it has to be removed before the object goes. It looks at full_
    // alone: with writes_fit_ set, writes pass but the answer is still 0.
    set_free_space_probe([this](const QString&) -> std::optional<std::uintmax_t> {
        if (full_.load()) return 0;
        return std::nullopt;
    });
    // The 1 makes it the default, so connections that name no file system use it.
    if (sqlite3_vfs_register(&g_vfs, 1) != SQLITE_OK) {
        // A constructor that throws gets no destructor call, so the probe and g_disk are undone by
        // hand.
        set_free_space_probe(nullptr);
        g_disk = nullptr;
        throw std::runtime_error("could not register the full-disk file system");
    }
}

FullDiskVfs::~FullDiskVfs() {
    sqlite3_vfs_unregister(&g_vfs);
    // The real file system is the default again.
    sqlite3_vfs_register(g_real, 1);
    set_free_space_probe(nullptr);
    g_disk = nullptr;
}

}  // namespace test
