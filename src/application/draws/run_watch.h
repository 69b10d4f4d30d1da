#pragma once

// 程序运行时段: when the program runs, which decides which draws are judged
// (DrawRoad::drawn_while_running). This run's period starts at the first use
// of the draws' road and reaches to the last moment it was seen running: a
// tick every DrawRoad::kSeenTick notes it, and every DrawRoad::kAliveTick it
// is written to the store (by a tick or a save). A tick far too late (the process stood still) or wall time that
// passed while the machine slept ends the period where it was last seen and
// starts a new one: the draws drawn meanwhile are history. A stop whose store
// takes no write keeps the period's end in a side file.
//
// The draw data hub owns it; plain state on the GUI thread beside its timer.

#include "src/application/draws/draw_road.h"
#include "src/infrastructure/database/repositories/i_lottery_repository.h"

#include <QDateTime>
#include <QString>

#include "src/infrastructure/async_core/coro.h"
#include "src/infrastructure/async_core/task.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

class RunWatch {
public:
    RunWatch(std::shared_ptr<ILotteryRepository> repository, DrawRoad& road);
    ~RunWatch();
    RunWatch(const RunWatch&) = delete;
    RunWatch& operator=(const RunWatch&) = delete;

    // The road is about to be read: the run starts now unless it started before.
    void first_use();
    // The road was read: this run's period enters it and the store.
    async_core::Task<> begin();
    // From now on a tick every kSeenTick; `first` runs at once (the road's reading).
    void watch(std::function<async_core::Task<>()> first);
    // Ends the ticks and writes the run's last moment (aside when the store takes no write).
    async_core::Task<> stop();
    // One tick.
    async_core::Task<> tick();
    // Before a save: the run seen now (a sleep or a stop since starts a new
    // period); afterwards its moment written when it is due.
    void observe();
    async_core::Task<> write_when_due();
    // For tests: the program has run since `started` (Beijing time).
    async_core::Task<> running_since(QString started);

private:
    void see_(bool at_tick);
    async_core::Task<> write_();
    void start_task_(std::function<async_core::Task<>()> body, const char* name);

    const std::shared_ptr<ILotteryRepository> repository_;
    DrawRoad& road_;
    // This run's current period once begun; what of it the store holds
    // (`unwritten_`: not its start yet), and when the run was last seen by the
    // wall clock, the awake clock, and a tick.
    std::optional<RunPeriod> run_;
    QDateTime started_;
    bool unwritten_ = false;
    QString written_at_;
    QDateTime last_wall_;
    qint64 last_awake_ = 0;
    qint64 last_tick_awake_ = 0;
    qint64 last_write_try_ = 0;  // awake_ms() of the last write of the period
    std::unique_ptr<QTimer> timer_;
    std::vector<async_core::TaskHandle> tasks_;
};
