#include "src/entry/single_instance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

#include <cstdio>
#include <memory>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

constexpr char kAsk[] = "show\n";
constexpr char kAnswer[] = "shown\n";

// The user's runtime folder where the session has one, else the temporary
// folder under a name of the user's own.
QString guard_file(const QString& key, const QString& suffix) {
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (!folder.isEmpty()) return QDir(folder).filePath(key + suffix);
    }
#ifdef Q_OS_UNIX
    return QDir(QDir::tempPath()).filePath(key + QStringLiteral("-%1").arg(::getuid()) + suffix);
#else
    return QDir(QDir::tempPath()).filePath(key + suffix);
#endif
}
QString lock_path(const QString& key) { return guard_file(key, QStringLiteral(".lock")); }
QString socket_path(const QString& key) { return guard_file(key, QStringLiteral(".socket")); }

// The lock itself. On Unix an flock on a file that is never removed: the
// system drops it with the last open handle, so no process that is gone
// holds it, and nothing of ours has to judge whether a holder still lives.
class Lock {
public:
    explicit Lock(const QString& path) {
#ifdef Q_OS_UNIX
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
#else
        file_ = std::make_unique<QLockFile>(path);
        file_->setStaleLockTime(0);  // only a holder that is gone lets go
#endif
    }
    ~Lock() {
#ifdef Q_OS_UNIX
        if (fd_ >= 0) ::close(fd_);
#endif
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    bool usable() const {
#ifdef Q_OS_UNIX
        return fd_ >= 0;
#else
        return true;
#endif
    }
    bool try_take() {
#ifdef Q_OS_UNIX
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return false;
        // Who holds it, for the message of a start that finds it stuck; the
        // lock holds whether or not this is written.
        const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
        [[maybe_unused]] const bool noted =
            ::ftruncate(fd_, 0) == 0 && ::pwrite(fd_, pid.constData(), pid.size(), 0) == pid.size();
        return true;
#else
        return file_->tryLock(0);
#endif
    }

private:
#ifdef Q_OS_UNIX
    int fd_ = -1;
#else
    std::unique_ptr<QLockFile> file_;
#endif
};

// What the holding process keeps until it quits.
struct Guard {
    std::unique_ptr<Lock> lock;
    std::unique_ptr<QLocalServer> server;
    std::function<void()> come_to_front;
};

// Holds the guard from the moment it is taken until the process ends; empty
// in a process that did not take it.
std::unique_ptr<Guard> _single_instance_guard;

void answer_later_starts(Guard& guard, const QString& socket) {
    guard.server = std::make_unique<QLocalServer>();
    guard.server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by an instance that was killed: the lock says it is no one's.
    QLocalServer::removeServer(socket);
    if (!guard.server->listen(socket)) {
        std::fprintf(stderr, "无法监听单实例套接字 %s: %s\n", qUtf8Printable(socket),
                     qUtf8Printable(guard.server->errorString()));
        return;
    }
    QLocalServer* server = guard.server.get();
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        while (QLocalSocket* peer = server->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer] {
                if (!peer->canReadLine()) return;
                if (peer->readLine() != kAsk) {
                    peer->disconnectFromServer();
                    return;
                }
                peer->write(kAnswer);
                peer->flush();
                peer->disconnectFromServer();
                if (_single_instance_guard && _single_instance_guard->come_to_front)
                    _single_instance_guard->come_to_front();
            });
        }
    });
}

// Asks the instance on `socket` to come to the front; true when it answered in time.
bool ask_running_instance(const QString& socket, std::chrono::milliseconds wait) {
    QDeadlineTimer deadline(wait);
    QLocalSocket peer;
    peer.connectToServer(socket);
    if (!peer.waitForConnected(static_cast<int>(deadline.remainingTime()))) return false;
    peer.write(kAsk);
    if (!peer.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) return false;
    QByteArray answer;
    while (!answer.endsWith('\n')) {
        if (peer.bytesAvailable() == 0 && !peer.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return false;
        answer += peer.readAll();
    }
    return answer == kAnswer;
}

InstanceStart take(QCoreApplication& app, std::unique_ptr<Lock> lock, const QString& socket) {
    _single_instance_guard = std::make_unique<Guard>();
    _single_instance_guard->lock = std::move(lock);
    answer_later_starts(*_single_instance_guard, socket);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [] {
        // The socket goes with the server; the lock with the process.
        if (_single_instance_guard) _single_instance_guard->server.reset();
    });
    return InstanceStart::Runs;
}

}  // namespace

InstanceStart ensure_single_instance(QCoreApplication& app, const QString& key, SingleInstanceWaits waits) {
    auto lock = std::make_unique<Lock>(lock_path(key));
    // A guard that cannot be looked at must not keep the program from starting.
    if (!lock->usable()) return InstanceStart::Runs;
    const QString socket = socket_path(key);
    if (lock->try_take()) return take(app, std::move(lock), socket);
    if (ask_running_instance(socket, waits.answer)) return InstanceStart::Deferred;
    // No answer: the instance that holds the lock is going away (a killed
    // process lets go once the system has taken it down) or is stuck.
    std::fprintf(stderr, "%s\n", "正在运行的实例没有响应，等待它退出…");
    std::fflush(stderr);
    QDeadlineTimer deadline(waits.lock);
    while (!deadline.hasExpired()) {
        if (lock->try_take()) return take(app, std::move(lock), socket);
        QThread::msleep(20);
    }
    if (lock->try_take()) return take(app, std::move(lock), socket);
    // It may only have been slow.
    if (ask_running_instance(socket, waits.answer)) return InstanceStart::Deferred;
    return InstanceStart::Unanswered;
}

void on_later_start(std::function<void()> come_to_front) {
    if (_single_instance_guard) _single_instance_guard->come_to_front = std::move(come_to_front);
}

std::optional<qint64> single_instance_holder(const QString& key) {
    QFile file(lock_path(key));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    bool ok = false;
    const qint64 pid = file.readLine().trimmed().toLongLong(&ok);
    return ok && pid > 0 ? std::optional<qint64>(pid) : std::nullopt;
}
