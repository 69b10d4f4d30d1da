#pragma once

// 程序运行时段: when the program runs, which decides which draws are judged
// (DrawRoad::drawn_while_running). Periods are kept on the draw source's
// clock (source_clock()): a machine clock that stands off the source, or is
// set forward or back, moves no period. This run's period starts at the
// first use of the draws' road (while the source's clock is not placed yet,
// its start moves with the estimate) and reaches to the last moment it was
// seen running: a tick every kSeenTick notes it, and every
// DrawRoad::kAliveTick it is written to the store (by a tick or a save). A
// sleep (time the own clock counts and the awake clock does not) or a tick
// far too late (the process stood still) ends the period where it was last
// seen and starts a new one: the draws drawn meanwhile are history. A quit
// ends it too. What the store did not take at the stop (the ended periods
// included) is kept in a side file.
//
// The draw data hub owns it; plain state on the GUI thread beside its timer.
// The periods themselves are the road's: this keeps only the clocks' readings.

#include "src/application/draws/draw_road.h"
#include "src/infrastructure/database/repositories/i_lottery_repository.h"

#include <QString>

#include "src/infrastructure/async_core/coro.h"
#include "src/infrastructure/async_core/task.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

class RunWatch {
public:
    // How often the running program notes that it runs (in memory): a sleep
    // or a stop it sees afterwards is placed to within this.
    static constexpr std::chrono::seconds kSeenTick{1};
    // A sleep this long, or a tick this much later than kAliveTick, means the
    // machine or the process stood still: the period ends at the last tick.
    static constexpr std::chrono::seconds kAsleepAfter{60};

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
    // Ends the ticks and the period, and writes it (aside when the store takes no write).
    async_core::Task<> stop();
    // One tick.
    async_core::Task<> tick();
    // Before a save, or when the source's clock moved: the run seen now (a
    // sleep or a stop since starts a new period); afterwards its moment
    // written when it is due.
    void observe();
    async_core::Task<> write_when_due();
    // For tests: the program has run since `started` (Beijing time).
    async_core::Task<> running_since(QString started);

private:
    void see_(bool at_tick);
    async_core::Task<> write_();
    // The current period's start on the source's clock as it is estimated now,
    // never before the period the store ended last.
    QString start_text_(qint64 started_own) const;
    void start_task_(std::function<async_core::Task<>()> body, const char* name);

    const std::shared_ptr<ILotteryRepository> repository_;
    DrawRoad& road_;
    // The own clock (app_clock::boot_ms) at the run's first use, and at the
    // current period's start; whether that start still moves with the
    // source's clock (the run's first period, until the clock is placed).
    std::optional<qint64> first_use_own_;
    qint64 period_own_ = 0;
    bool start_moves_ = false;
    bool begun_ = false;
    // What the store holds of the current period: the start it is kept
    // under (empty: nothing yet) and its last moment; whether a write is owed.
    QString written_start_;
    QString written_at_;
    bool unwritten_ = false;
    // How many of the road's newest periods (a sleep or a stop appends each
    // it ends) the store has not taken yet, and the start the oldest of them
    // is kept under (empty: none; a later one was never written).
    std::size_t ended_unwritten_ = 0;
    QString ended_kept_under_;
    // When the run was last seen: by the own clock, the awake clock, and a tick.
    qint64 last_own_ = 0;
    qint64 last_awake_ = 0;
    qint64 last_tick_awake_ = 0;
    bool ticking_ = false;       // a tick came: a long silence of the ticks is a stop
    qint64 last_write_try_ = 0;  // awake_ms() of the last write of the period
    std::unique_ptr<QTimer> timer_;
    std::vector<async_core::TaskHandle> tasks_;
};
