#include "src/application/draws/run_watch.h"

#include "src/core/logger_manager.h"
#include "src/core/utils/beijing_time.h"
#include "src/core/utils/clock.h"
#include "src/core/utils/source_clock.h"

#include <QTimer>

#include <algorithm>

namespace {
const Logger kLog = get_logger("src.core.lottery_hub.lottery_data_hub");

constexpr qint64 ms(std::chrono::seconds s) { return std::chrono::milliseconds(s).count(); }

QString source_text_now() { return beijing_time::text(source_clock().now()); }
}  // namespace

RunWatch::RunWatch(std::shared_ptr<ILotteryRepository> repository, DrawRoad& road)
    : repository_(std::move(repository)), road_(road) {}

RunWatch::~RunWatch() {
    for (async_core::TaskHandle& task : tasks_) task.cancel();
}

void RunWatch::first_use() {
    if (first_use_own_) return;
    first_use_own_ = app_clock::boot_ms();
    source_clock().run_started(*first_use_own_);
}

QString RunWatch::start_text_(qint64 started_own) const {
    QString start = beijing_time::text(source_clock().at_own(started_own));
    // A period never reaches back into the one before it (nor past now for one that claims more).
    const QString now = source_text_now();
    for (const RunPeriod& run : road_.runs()) start = std::max(start, std::min(run.alive_at, now));
    return start;
}

async_core::Task<> RunWatch::begin() {
    first_use();
    period_own_ = *first_use_own_;
    start_moves_ = !source_clock().placed();
    const QString start = start_text_(period_own_);
    road_.ran(RunPeriod{start, std::max(source_text_now(), start)});
    begun_ = true;
    last_own_ = app_clock::boot_ms();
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
    timer_->setInterval(std::chrono::milliseconds(kSeenTick));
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
    if (!begun_ || !road_.current_run()) co_return;
    see_(false);
    // A quit ends the period where it is now: it reaches no further, as a kill's may.
    RunPeriod last = *road_.current_run();
    last.ended = true;
    road_.ran(last);
    unwritten_ = true;
    co_await write_();
    if (!unwritten_ && ended_unwritten_ == 0) co_return;
    // The store took no write: the periods are still known at the next start.
    const std::vector<RunPeriod>& runs = road_.runs();
    std::vector<RunPeriod> aside(runs.end() - static_cast<std::ptrdiff_t>(ended_unwritten_), runs.end());
    if (unwritten_) aside.push_back(*road_.current_run());
    QString error;
    if (!repository_->keep_runs_aside(aside, error))
        kLog.warning("程序运行时段未能保存: " + aside.front().started_at + " 至 " + aside.back().alive_at +
                     ", 错误: " + error);
}

async_core::Task<> RunWatch::tick() {
    if (!begun_) co_return;
    see_(true);
    // A write the store refused is tried again a tick of the store's later, not every second.
    if ((unwritten_ || ended_unwritten_ > 0) && app_clock::awake_ms() - last_write_try_ < ms(DrawRoad::kAliveTick))
        co_return;
    co_await write_when_due();
}

void RunWatch::observe() { see_(false); }

async_core::Task<> RunWatch::write_when_due() {
    const std::optional<RunPeriod>& current = road_.current_run();
    if (!begun_ || !current) co_return;
    // Written at once when the source's clock moved the period (its start, or
    // its last moment back): the store must not keep the times of before.
    if (unwritten_ || ended_unwritten_ > 0 || written_at_.isEmpty() || current->started_at != written_start_ ||
        current->alive_at < written_at_ ||
        beijing_time::parse(written_at_).secsTo(beijing_time::parse(current->alive_at)) >= DrawRoad::kAliveTick.count())
        co_await write_();
}

void RunWatch::see_(bool at_tick) {
    if (!begun_ || !road_.current_run()) return;
    const qint64 own = app_clock::boot_ms();
    const qint64 awake = app_clock::awake_ms();
    // Time the own clock counted and the awake clock did not: the machine
    // slept. A tick that came far too late: the process stood still. Either
    // way the period ends where it was last seen running. A step of the
    // machine's clock is neither: the source's clock goes on through it.
    const bool slept = (own - last_own_) - (awake - last_awake_) > ms(kAsleepAfter);
    const bool stood = ticking_ && awake - last_tick_awake_ > ms(DrawRoad::kAliveTick + kAsleepAfter);
    RunPeriod current = *road_.current_run();
    const QString now = source_text_now();
    if (slept || stood) {
        kLog.warning("程序曾停止运行（系统休眠或进程暂停）: " + current.alive_at + " 至 " + now +
                     " 之间的开奖不判断提醒");
        // It ran until it was last seen, not a tick's time beyond as after a kill.
        current.ended = true;
        road_.run_ended(current);
        // Nothing of a period is written while ended ones wait: only the oldest may be kept under a start.
        if (ended_unwritten_++ == 0) ended_kept_under_ = written_start_;
        road_.ran(RunPeriod{now, now});
        period_own_ = own;
        start_moves_ = false;
        written_start_.clear();
        written_at_.clear();
        unwritten_ = true;
    } else {
        // Until the source's clock is placed, the run's start is where the estimate puts it now.
        if (start_moves_) {
            current.started_at = start_text_(period_own_);
            if (source_clock().placed()) start_moves_ = false;
        }
        // Now on the source's clock as it is estimated now: none later.
        current.alive_at = std::max(now, current.started_at);
        road_.ran(current);
    }
    last_own_ = own;
    last_awake_ = awake;
    if (at_tick) {
        last_tick_awake_ = awake;
        ticking_ = true;
    }
}

async_core::Task<> RunWatch::write_() {
    const std::optional<qint64> offset = source_clock().known() == SourceClock::Known::Assumed
                                             ? std::nullopt
                                             : std::optional<qint64>(source_clock().offset_ms());
    last_write_try_ = app_clock::awake_ms();
    try {
        // The periods a sleep or a stop ended first: their ends are kept before anything later.
        while (ended_unwritten_ > 0) {
            RunPeriod period = road_.runs()[road_.runs().size() - ended_unwritten_];
            if (!period.clock_offset_ms) period.clock_offset_ms = offset;
            co_await repository_->write_run(period, ended_kept_under_);
            --ended_unwritten_;
            ended_kept_under_.clear();
        }
        if (!road_.current_run()) co_return;
        RunPeriod run = *road_.current_run();
        run.clock_offset_ms = offset;
        co_await repository_->write_run(run, written_start_);
        unwritten_ = false;
        written_start_ = run.started_at;
        written_at_ = run.alive_at;
    } catch (const std::exception& e) {
        // Written again at the next tick; what the store holds ends a little earlier meanwhile.
        kLog.debug(std::string("记录程序运行时间失败: ") + e.what());
        unwritten_ = true;
    }
}

async_core::Task<> RunWatch::running_since(QString started) {
    if (!road_.current_run() || !(started < road_.current_run()->started_at)) co_return;
    RunPeriod current = *road_.current_run();
    current.started_at = std::move(started);
    start_moves_ = false;
    road_.ran(current);
    co_await write_();
}
