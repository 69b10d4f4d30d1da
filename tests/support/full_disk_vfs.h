#pragma once

// A disk that can fill up under SQLite: while one lives it is SQLite's default
// file system, passing every call to the real one, except that every write
// fails with SQLITE_FULL while it is full, as a file system without free
// blocks refuses them (a COMMIT then fails half-way, as on a real full disk);
// and every read fails with SQLITE_IOERR_READ while it is unreadable, as a
// failing disk refuses them. While it is full the program's own look at the
// disk (path_facts) finds no room left on it either.
// Connections opened while it lives use it: create it before the database and
// let it go after the database is closed.

#include <atomic>

namespace test {

class FullDiskVfs {
public:
    FullDiskVfs();
    ~FullDiskVfs();
    FullDiskVfs(const FullDiskVfs&) = delete;
    FullDiskVfs& operator=(const FullDiskVfs&) = delete;

    void set_full(bool full) { full_.store(full); }
    bool full() const { return full_.load(); }
    // While set, a full disk still takes writes, as it takes a small one that
    // fits in room the file already holds; it stays full all the same.
    void set_writes_fit(bool fit) { writes_fit_.store(fit); }
    void set_unreadable(bool unreadable) { unreadable_.store(unreadable); }
    // Writes refused since construction.
    int refused_writes() const { return refused_.load(); }

    // Internal: the filters the file methods ask.
    bool refuse_write() {
        if (!full_.load() || writes_fit_.load()) return false;
        ++refused_;
        return true;
    }

    bool refuse_read() const { return unreadable_.load(); }

private:
    std::atomic<bool> full_{false};
    std::atomic<bool> writes_fit_{false};
    std::atomic<bool> unreadable_{false};
    std::atomic<int> refused_{0};
};

}  // namespace test
