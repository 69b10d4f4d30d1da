#include "src/application/draws/run_watch.h"

#include "src/core/logger_manager.h"
#include "src/core/utils/beijing_time.h"
#include "src/core/utils/clock.h"

#include <QTimer>

#include <utility>

namespace {
const Logger kLog = get_logger("src.core.lottery_hub.lottery_data_hub");

constexpr qint64 ms(std::chrono::seconds s) { return std::chrono::milliseconds(s).count(); }
}  // namespace

RunWatch::RunWatch(std::shared_ptr<ILotteryRepository> repository, DrawRoad& road)
    : repository_(std::move(repository)), road_(road) {}

RunWatch::~RunWatch() {
    for (async_core::TaskHandle& task : tasks_) task.cancel();
}

void RunWatch::first_use() {
    if (!started_.isValid()) started_ = app_clock::now();
}

async_core::Task<> RunWatch::begin() {
    first_use();
    const QDateTime now = app_clock::now();
    run_ = RunPeriod{beijing_time::text(started_), beijing_time::text(std::max(now, started_))};
    road_.ran(*run_);
    last_wall_ = now;
    last_awake_ = last_tick_awake_ = app_clock::awake_ms();
    co_await write_();
}

void RunWatch::start_task_(std::function<async_core::Task<>()> body, const char* name) {
    std::erase_if(tasks_, [](const async_core::TaskHandle& t) { return t.done(); });
    tasks_.push_back(async_core::start_soon(std::move(body), name));
}

void RunWatch::watch(std::function<async_core::Task<>()> first) {
    if (timer_) return;
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(std::chrono::milliseconds(DrawRoad::kSeenTick));
    QObject::connect(timer_.get(), &QTimer::timeout,
                     [this] { start_task_([this] { return tick(); }, "draw_runs_alive"); });
    timer_->start();
    start_task_(std::move(first), "draw_runs_start");
}

async_core::Task<> RunWatch::stop() {
    timer_.reset();
    std::vector<async_core::TaskHandle> tasks = std::exchange(tasks_, {});
    for (async_core::TaskHandle& task : tasks) task.cancel();
    co_await async_core::when_all_settled(std::move(tasks));
    if (!run_) co_return;
    see_(false);
    co_await write_();
    // The store took no write: the draws drawn up to now are still judged at the next start.
    if (unwritten_ || written_at_ != run_->alive_at) {
        QString error;
        if (!repository_->keep_run_aside(*run_, error))
            kLog.warning("程序运行时段未能保存: " + run_->started_at + " 至 " + run_->alive_at + ", 错误: " + error);
    }
}

async_core::Task<> RunWatch::tick() {
    if (!run_) co_return;
    see_(true);
    // A write the store refused is tried again a tick of the store's later, not every second.
    if (unwritten_ && app_clock::awake_ms() - last_write_try_ < ms(DrawRoad::kAliveTick)) co_return;
    co_await write_when_due();
}

void RunWatch::observe() { see_(false); }

async_core::Task<> RunWatch::write_when_due() {
    if (!run_) co_return;
    if (unwritten_ || written_at_.isEmpty() ||
        beijing_time::parse(written_at_).secsTo(beijing_time::parse(run_->alive_at)) >= DrawRoad::kAliveTick.count())
        co_await write_();
}

void RunWatch::see_(bool at_tick) {
    if (!run_) return;
    const QDateTime now = app_clock::now();
    const qint64 awake = app_clock::awake_ms();
    // Wall time that passed while the machine was not awake: it slept. A
    // tick that came far too late: the process stood still (a stop). Either
    // way the period ends where it was last seen running.
    const bool slept = last_wall_.msecsTo(now) - (awake - last_awake_) > ms(DrawRoad::kAsleepAfter);
    const bool stood = timer_ && awake - last_tick_awake_ > ms(DrawRoad::kAliveTick + DrawRoad::kAsleepAfter);
    if (slept || stood) {
        kLog.warning("程序曾停止运行（系统休眠或进程暂停）: " + run_->alive_at + " 至 " + beijing_time::text(now) +
                     " 之间的开奖不判断提醒");
        // It ran until it was last seen, not a tick's time beyond as after a kill.
        run_->ended = true;
        road_.ran(*run_);
        run_ = RunPeriod{beijing_time::text(now), beijing_time::text(now)};
        unwritten_ = true;
    } else if (now > last_wall_) {
        run_->alive_at = beijing_time::text(now);
    }
    road_.ran(*run_);
    last_wall_ = now;
    last_awake_ = awake;
    if (at_tick) last_tick_awake_ = awake;
}

async_core::Task<> RunWatch::write_() {
    if (!run_) co_return;
    const RunPeriod run = *run_;
    last_write_try_ = app_clock::awake_ms();
    try {
        co_await repository_->write_run(run);
        unwritten_ = false;
        written_at_ = run.alive_at;
    } catch (const std::exception& e) {
        // Written again at the next tick; what the store holds ends a little earlier meanwhile.
        kLog.debug(std::string("记录程序运行时间失败: ") + e.what());
        unwritten_ = true;
    }
}

async_core::Task<> RunWatch::running_since(QString started) {
    if (!run_ || !(started < run_->started_at)) co_return;
    run_->started_at = started;
    road_.ran_since(started);
    co_await write_();
}
