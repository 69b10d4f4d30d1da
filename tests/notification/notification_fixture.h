/*
 * Lets tests drive the history service and then judge the outcome from outside it. A test builds
 * options whose batch hook leads to the gate and hands them to make; alerts then wait in the
 * service until its writer thread enters the hook, where the test can count the batch, park it or
 * fail it. What reached the disk is read back over a separate SQLite connection, and a recorder on
 * the global signal bus keeps what was emitted. The gate must outlive the service, because the
 * hook holds a plain pointer to it.
 */
#pragma once

// The notification service on a temporary folder with short timings, a gate
// on its writer thread, and the signals it sends recorded in order.

#include "src/application/notification/notification_service.h"
#include "src/core/signals/signal_bus.h"
#include "src/core/utils/clock.h"
#include "src/infrastructure/database/sqlite_handle.h"
#include "tests/support/test_support.h"

#include <QObject>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace notify_test {

using namespace std::chrono_literals;

// Sits on the writer thread before each batch: counts batches, can hold them
// until released, can make them fail.
class BatchGate {
public:
    ~BatchGate() { release(); }

    // The returned function runs on the writer thread while the other methods are called from the
    // test, so all shared state sits behind mutex_. The size is recorded and entered_ raised
    // before the wait, which lets a test see that a batch has arrived while it is still unwritten.
    std::function<void(std::size_t)> hook() {
        return [this](std::size_t n) {
            std::unique_lock lock(mutex_);
            sizes_.push_back(n);
            ++entered_;
            cv_.notify_all();
            // Waiting gives up the mutex, so the counters stay readable and release() can get in
            // while a batch is parked.
            cv_.wait(lock, [this] { return !holding_; });
            // Checked after the wait, so a failure may still be armed while a batch is held. The
            // throw takes the place of the write, and a failing batch is counted in entered_ like
            // a good one.
            if (failures_ > 0) {
                --failures_;
                throw std::runtime_error("disk full");
            }
        };
    }
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
        }
        cv_.notify_all();
    }
    void fail_next(int n) {
        std::lock_guard lock(mutex_);
        failures_ = n;
    }
    int entered() const {
        std::lock_guard lock(mutex_);
        return entered_;
    }
    std::vector<std::size_t> sizes() const {
        std::lock_guard lock(mutex_);
        return sizes_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool holding_ = false;
    int failures_ = 0;
    int entered_ = 0;
    std::vector<std::size_t> sizes_;
};

inline OmissionAlertPayload alert(const QString& game = "Ethereum1", int omission = 12,
                                  const QString& draw = "4,0,5,5,2") {
    return OmissionAlertPayload{game, "万位", "大小", "大", omission, 10, 15, draw, "2024-05-01T10:00:00"};
}

// A raw reading of the history file, independent of the service.
inline std::int64_t stored_rows(const QString& db_path, const std::string& where = {}) {
    auto db = SqliteDb::open(db_path.toStdString(), 10000);
    // The condition is pasted into the SQL as it stands, so callers pass literals they wrote
    // themselves. Having its own connection, the query sees committed rows and nothing from a
    // write in progress.
    SqliteStatement stmt(db->get(),
                         "SELECT COUNT(*) FROM notification_history" + (where.empty() ? "" : " WHERE " + where));
    stmt.step();
    return stmt.row().int64(0);
}

inline std::vector<std::string> stored_column(const QString& db_path, const std::string& column) {
    auto db = SqliteDb::open(db_path.toStdString(), 10000);
    SqliteStatement stmt(db->get(), "SELECT " + column + " FROM notification_history ORDER BY id");
    std::vector<std::string> out;
    while (stmt.step()) out.emplace_back(stmt.row().text(0));
    return out;
}

class NotificationFixture : public ::testing::Test {
protected:
    void TearDown() override {
        // The gate opens before the service is destroyed, so a test that ended while holding a
        // batch does not leave the writer parked during the service's destruction.
        gate.release();
        service.reset();
    }

    NotificationService::Options options(std::chrono::milliseconds flush_delay = 30ms) {
        NotificationService::Options o;
        // The configured name ends in .json, but the rows go to a database beside it:
        // data/notification_history.sqlite3, the file that tests open to seed or inspect.
        o.history_storage_path = wd.file("data/notification_history.json");
        // The short busy time-out makes a write against a locked database fail within a test's
        // patience; tests that expect contention raise it.
        o.timings = {.flush_delay = flush_delay, .flush_wait = 3000ms, .busy_timeout_ms = 200};
        o.before_batch_write = gate.hook();
        return o;
    }
    NotificationService& make(NotificationService::Options o) {
        // On a second call the new service is constructed before the old one is destroyed, so for
        // a moment both exist on the same file.
        service = std::make_unique<NotificationService>(std::move(o));
        return *service;
    }
    NotificationService& make(std::chrono::milliseconds flush_delay = 30ms) { return make(options(flush_delay)); }

    std::int64_t rows(const std::string& where = {}) const { return stored_rows(service->history_db_path(), where); }
    bool wait_rows(std::int64_t n, int timeout_ms = test::kEventWaitMs) const {
        // Both conditions are needed: a row is visible to other connections from its COMMIT, a
        // little before the service has taken the batch off its pending count.
        return test::spin_until([&] { return rows() == n && service->pending_count() == 0; }, timeout_ms);
    }

    test::ScopedWorkdir wd;
    // Declared between the folder and the service, so members are destroyed in the order service,
    // gate, folder.
    BatchGate gate;
    std::unique_ptr<NotificationService> service;
};

// Records what the service asks of the sound, popup and tray, in order.
struct ChannelRecorder {
    ChannelRecorder() {
        // The receiver as context object ends the connections with the recorder and has signals
        // from other threads delivered on the recorder's own thread, so the vectors need no lock.
        QObject::connect(&signalBus(), &SignalBus::play_notification_sound, &receiver,
                         [this] { events.push_back("sound"); });
        QObject::connect(&signalBus(), &SignalBus::show_omission_popup, &receiver,
                         [this](const QString& title, const QString& message, const OmissionAlertPayload& p) {
                             events.push_back("popup");
                             titles.push_back(title.toStdString());
                             messages.push_back(message.toStdString());
                             payloads.push_back(p);
                         });
        QObject::connect(&signalBus(), &SignalBus::show_system_notification, &receiver,
                         [this](const QString& title, const QString& message) {
                             // Indexes do not line up across the vectors: after sound, popup, tray
                             // there are three events, two titles and messages, and one payload.
                             events.push_back("tray");
                             titles.push_back(title.toStdString());
                             messages.push_back(message.toStdString());
                         });
    }
    QObject receiver;
    std::vector<std::string> events;
    std::vector<std::string> titles;
    std::vector<std::string> messages;
    std::vector<OmissionAlertPayload> payloads;
};

}  // namespace notify_test
