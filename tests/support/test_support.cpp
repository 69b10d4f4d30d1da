/*
 * Helpers that restrict or redirect the process for a while, wait on the event loop, collect log
 * records and handle test files. The functions that run a callback under a restriction, like the
 * Scoped classes, put the former state back in destructors, so this also happens after an
 * exception. LogCapture's callback appends records under a mutex, and its queries build on
 * records(), which flushes the logger first.
 */
#include "tests/support/test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace test {

void abort_hung_task() {
    // Null when no test is running; the message then shows "?.?".
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::fprintf(stderr, "test::run: the task did not finish within %d s (%s.%s)\n", kRunDeadlineMs / 1000,
                 info ? info->test_suite_name() : "?", info ? info->name() : "?");
    std::fflush(stderr);
    std::abort();
}

void without_room_to_write(const std::function<void()>& fn) {
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Put back however `fn` ends (a failed assertion, an exception): the
    // limit holds for the whole process, every later test included.
    struct Restore {
        rlimit limit;
        void (*handler)(int);
        ~Restore() {
            setrlimit(RLIMIT_FSIZE, &limit);
            std::signal(SIGXFSZ, handler);
        }
    } restore{old_limit, std::signal(SIGXFSZ, SIG_IGN)};
    // SIGXFSZ is already ignored at this point. By default it would end the process at the first
    // write over the limit; ignored, the write fails with EFBIG instead.
    rlimit none = old_limit;
    // Only the soft limit drops. The hard limit stays, so an unprivileged process may raise the
    // soft one again.
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    fn();
}

void with_file_permissions_enforced(const std::function<void()>& fn) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 spreads the capability bits over two structs, so both calls need the pair. The 0
    // in the header means the calling thread; other threads keep their capabilities.
    __user_cap_data_struct data[2]{};
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
    __user_cap_data_struct dropped[2] = {data[0], data[1]};
    // These two let root pass file permission checks. They are bits 1 and 2, so the mask clears 6
    // in the first word. The permitted set stays, which is what allows raising them again.
    dropped[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ASSERT_EQ(syscall(SYS_capset, &header, dropped), 0);
    // Raised again however `fn` ends.
    struct Restore {
        __user_cap_header_struct header;
        __user_cap_data_struct data[2];
        ~Restore() { syscall(SYS_capset, &header, data); }
    } restore{header, {data[0], data[1]}};
    fn();
}

void without_new_files(const QStringList& folders, const std::function<void()>& fn) {
    std::vector<std::pair<QString, QFileDevice::Permissions>> before;
    for (const QString& folder : folders) {
        before.emplace_back(folder, QFile::permissions(folder));
        // Without the write bit, entries in the folder cannot be created, renamed or removed,
        // while files already there can still be written.
        QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser | QFileDevice::ExeUser);
    }
    struct Restore {
        std::vector<std::pair<QString, QFileDevice::Permissions>>& before;
        ~Restore() {
            for (const auto& [folder, permissions] : before) QFile::setPermissions(folder, permissions);
        }
    } restore{before};
    // The permission bits alone would not stop root, hence the dropped capabilities. Those return
    // first, when this call ends, and the folder permissions after them.
    with_file_permissions_enforced(fn);
}

// Runs of other characters become one underscore, with none at the start or before the cut: index
// 3 and "--a  b/c!" give "3_a_b_c", or "3_a_b" with longest 3. The index keeps names apart when
// labels shorten to the same text.
std::string row_name(size_t index, std::string_view label, size_t longest) {
    std::string name;
    for (const char c : label) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return std::to_string(index) + "_" + name.substr(0, longest);
}

bool spin_until(const std::function<bool()>& done, int timeout_ms) {
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        // Asked once more, so a condition met during the last pass still counts.
        if (deadline.hasExpired()) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents leaves deleteLater objects waiting when no outer event loop runs, so their
        // deletion is sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

void spin_for(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

namespace {
// Gives each capture its own handler name, so captures can overlap and each removes only its own.
std::atomic<int> g_capture_id{0};
}

LogCapture::LogCapture(LogLevel threshold) : name_("capture-" + std::to_string(++g_capture_id)) {
    LoggerManager::instance().add_callback_handler(name_, threshold, [this](const LogRecord& r) {
        std::lock_guard lock(mutex_);
        records_.push_back(r);
    });
}

// The callback uses this object, so it goes before the mutex and the records do.
LogCapture::~LogCapture() { LoggerManager::instance().remove_handler(name_); }

std::vector<LogRecord> LogCapture::records() const {
    // Flushed before locking: the callback takes the same mutex, so a flush that waits for it
    // while holding the lock would never end.
    LoggerManager::instance().flush();
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::string> LogCapture::messages(std::optional<LogLevel> level) const {
    std::vector<std::string> out;
    for (const auto& r : records())
        if (!level || r.level == *level) out.push_back(r.message);
    return out;
}

bool LogCapture::contains(const std::string& fragment, std::optional<LogLevel> level) const {
    return count(fragment, level) > 0;
}

// Counts messages, not occurrences: one message holding the fragment twice adds 1.
int LogCapture::count(const std::string& fragment, std::optional<LogLevel> level) const {
    int n = 0;
    for (const auto& m : messages(level))
        if (m.find(fragment) != std::string::npos) ++n;
    return n;
}

void LogCapture::clear() {
    LoggerManager::instance().flush();
    std::lock_guard lock(mutex_);
    records_.clear();
}

ScopedWorkdir::ScopedWorkdir() : previous_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
ScopedWorkdir::~ScopedWorkdir() { QDir::setCurrent(previous_); }

ScopedTempFolder::ScopedTempFolder() : previous_(qgetenv("TMPDIR")) { qputenv("TMPDIR", dir_.path().toUtf8()); }
ScopedTempFolder::~ScopedTempFolder() {
    // An empty TMPDIR and an unset one are treated alike: both end up unset.
    if (previous_.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", previous_);
}
QStringList ScopedTempFolder::files() const { return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden); }

ScopedTimeZone::ScopedTimeZone(const char* zone)
    : had_zone_(qEnvironmentVariableIsSet("TZ")), previous_(qgetenv("TZ")) {
    qputenv("TZ", zone);
    ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    // An empty TZ means UTC while an unset one means the system's zone, so the two are restored
    // differently.
    if (had_zone_)
        qputenv("TZ", previous_);
    else
        qunsetenv("TZ");
    ::tzset();
}

void write_file(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(content);
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    // A file that cannot be opened gives the same empty result as an empty file.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

bool overwrite_with_noise(const QString& path, qint64 offset) {
    QFile f(path);
    if (offset < 0 || !f.open(QIODevice::ReadWrite) || !f.seek(offset)) return false;
    QByteArray noise(4096, '\0');
    // A fixed start gives the same noise on each call. It must not be zero, since the shifts and
    // XORs below would then yield only zeros.
    std::uint32_t x = 2463534242u;
    for (char& c : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return f.write(noise) == noise.size();
}

}  // namespace test
