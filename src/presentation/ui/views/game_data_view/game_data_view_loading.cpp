// Loading one page of draws: the scheduler that keeps one load in flight, the
// load, the table, the counters, the pager and its handlers.

#include "src/application/game_data/game_data_service.h"
#include "src/core/game_name_mapper.h"
#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/fluent/info_bar.h"
#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/fluent/progress_bar.h"
#include "src/presentation/ui/fluent/table_widget.h"
#include "src/presentation/ui/store_damage_notice.h"
#include "src/presentation/ui/views/game_data_view/game_data_view.h"
#include "src/presentation/ui/views/game_data_view/game_data_view_log.h"
#include "src/presentation/ui/views/page_bar.h"
#include "src/presentation/ui/views/table_fill.h"

#include <QHeaderView>

#include <algorithm>

using game_data_view::kLog;

// Brings one page of draws from the service to the table. Scheduling cancels the load still
// running and starts _load_data as a new task, which reads the total when the known one is out of
// date, then the rows, then the latest period, and only after that fills table, labels and pager.
// The total belongs to a game and a generation, so paging reuses it, while a change in either
// makes the next load count again. The pager handlers change only the page number or size and
// schedule a load. After each wait the load checks that its game is still the one shown.
void GameDataView::_schedule_load_data() {
    if (!current_game_code || current_game_code->isEmpty()) return;
    if (_load_task.valid() && !_load_task.done()) _load_task.cancel();
    // Starts at the next turn: the caller may be a receiver of an announcement still being sent.
    _load_task = tasks_.start([this] { return _load_data(); }, QStringLiteral("game_data_load"), /*soon=*/true);
    const async_core::TaskHandle task = _load_task;
    _load_task.add_done_callback([this, alive = tasks_.alive(), task] {
        if (alive) _on_load_task_done(task);
    });
}

void GameDataView::_on_load_task_done(const async_core::TaskHandle& task) {
    // A cancelled load can report after its successor has been stored, so the handle is cleared
    // only if it is still this task's.
    if (_load_task == task) _load_task = async_core::TaskHandle();
    if (task.cancelled()) return;
    if (task.failed()) kLog.error("加载游戏数据任务失败: " + describe_exception(task.exception()), true);
}

namespace {
// The count of a reading, once it has arrived; `read` is held by the wait.
template <class Read>
async_core::Task<std::optional<int>> count_of(std::shared_ptr<Read> read) {
    co_await read->done.wait();
    // Each load waiting on the same reading gets the same result; nullopt means the count could
    // not be read.
    co_return read->count;
}
}  // namespace

// Gets the total through a reading that loads can share. The reading runs as a task of its own, so
// when paging replaces the load that began it, the next load for the same game and generation
// joins it instead of counting again.
async_core::Task<std::optional<int>> GameDataView::read_count_(const QString& game_code) {
    std::shared_ptr<CountRead> read = count_read_;
    if (!read || read->game_code != game_code || read->generation != count_generation_) {
        read = std::make_shared<CountRead>();
        read->game_code = game_code;
        read->generation = count_generation_;
        count_read_ = read;
        ++count_reads_;
        auto count = [service = game_data_service, read]() -> async_core::Task<> {
            read->count = co_await service->get_total_count(read->game_code);
            read->done.set();
        };
        tasks_.start(count, QStringLiteral("game_data_count"));
    }
    const std::optional<int> count = co_await tasks_.alive(count_of(read));
    if (!count) {
        // Not kept: the next load tries again.
        if (count_read_ == read) count_read_.reset();
        co_return count;
    }
    counted_game_ = read->game_code;
    // The generation is the one the reading began with. If it moves from 4 to 5 meanwhile, 4 is
    // recorded here and the next load counts again.
    counted_generation_ = read->generation;
    co_return count;
}

async_core::Task<> GameDataView::_load_data() {
    if (!current_game_code || current_game_code->isEmpty()) co_return;
    // A copy, because current_game_code can change during any of the waits below.
    const QString code = *current_game_code;
    const PageTasks::Alive alive = tasks_.alive();
    // A load for a game no longer shown updates nothing.
    auto still_current = [this, &code] { return current_game_code == code; };
    progress_bar->show();
    // Runs on every way out, the early co_returns included; the check keeps it from touching the
    // bar of a page already gone.
    const ScopeExit hide_progress([this, alive] {
        if (alive) progress_bar->hide();
    });
    try {
        if (counted_game_ != code || counted_generation_ != count_generation_) {
            const std::optional<int> total = co_await read_count_(code);
            if (!still_current()) co_return;
            // A failed count replaces the old total with nullopt, which switches labels and pager
            // to their unknown form.
            _total_count = total;
        }
        // The draws may have shrunk below the page shown: show the last page instead.
        if (_total_count) _current_page = std::clamp(_current_page, 1, page_count_());
        // Page 3 at 20 rows a page starts at offset 40. This has to follow the clamp, or a page
        // past the end would be read.
        const int offset = (_current_page - 1) * _page_size;
        const std::optional<std::vector<GameDrawRow>> rows =
            co_await tasks_.alive(game_data_service->get_game_data(code, _page_size, offset));
        if (!still_current()) co_return;
        const std::optional<QString> latest = co_await tasks_.alive(game_data_service->get_latest_period(code));
        if (!still_current()) co_return;
        // Nothing in the table or labels changes until both reads are back, so they switch to the
        // new page together.
        _update_table(rows.value_or(std::vector<GameDrawRow>{}), offset);
        // Set before _update_pagination, because page_count_ relies on it when the total is
        // unknown.
        last_page_full_ = rows && static_cast<int>(rows->size()) >= _page_size;
        _update_stats(latest);
        _update_pagination();
        // An empty table would read as a game without draws.
        if (!rows)
            show_bar(this, InfoBar::Kind::Error, QStringLiteral("错误"),
                     QStringLiteral("加载数据失败: 读取开奖数据失败") +
                         (store_damage() ? QStringLiteral("，数据库已损坏") : QString()),
                     3000, InfoBarPosition::TOP_RIGHT);
    } catch (const std::exception& e) {
        if (!alive) co_return;
        kLog.error(std::string("加载数据失败: ") + e.what());
        show_bar(this, InfoBar::Kind::Error, QStringLiteral("错误"),
                 QStringLiteral("加载数据失败: ") + QString::fromUtf8(e.what()), 3000, InfoBarPosition::TOP_RIGHT);
    }
}

void GameDataView::_update_table(const std::vector<GameDrawRow>& data_list, int offset) {
    const TableFill fill(data_table);
    // Rows beyond the new count are dropped here; the others get new items below, which the table
    // owns.
    data_table->setRowCount(static_cast<int>(data_list.size()));
    GameNameMapper& names = game_name_mapper();
    for (int row = 0; row < static_cast<int>(data_list.size()); ++row) {
        const GameDrawRow& draw = data_list[static_cast<size_t>(row)];
        // The row numbers count on from the pages before.
        data_table->setVerticalHeaderItem(row, new QTableWidgetItem(QString::number(offset + row + 1)));
        data_table->setItem(row, 0, new QTableWidgetItem(names.get_name(draw.game_code)));
        data_table->setItem(row, 1, new QTableWidgetItem(draw.period));
        data_table->setItem(row, 2, new QTableWidgetItem(draw.numbers));
        data_table->setItem(row, 3, new QTableWidgetItem(draw.open_time));
    }
}

// Keeps "could not be read" apart from "none": an unknown total is shown as a failed read, never
// as 0, and an absent or empty period reads N/A unless the store is damaged.
void GameDataView::_update_stats(const std::optional<QString>& latest_period) {
    const QString total =
        QStringLiteral("总数据: ") + (_total_count ? QString::number(*_total_count) : QStringLiteral("读取失败"));
    total_label->setText(total);
    total_label_bottom->setText(total);
    // On a damaged store "none" may be a read that failed.
    const QString none = store_damage() ? QStringLiteral("读取失败") : QStringLiteral("N/A");
    latest_label->setText(QStringLiteral("最新期号: ") +
                          (latest_period && !latest_period->isEmpty() ? *latest_period : none));
}

int GameDataView::page_count_() const {
    // Rounds up: 95 draws at 20 a page give (95 + 19) / 20 = 5 pages. No draws give 0, raised to 1
    // so that the clamp in _load_data has a valid range. _page_size must be above 0.
    if (_total_count) return std::max(1, (*_total_count + _page_size - 1) / _page_size);
    // Without a total only the next page can be guessed: a full page 3 gives 4 and keeps the next
    // button usable, a short one gives 3 and ends there.
    return _current_page + (last_page_full_ ? 1 : 0);
}

void GameDataView::_update_pagination() {
    const int pages = page_count_();
    page_info_label->setText(_total_count ? QStringLiteral("第 %1 / %2 页").arg(_current_page).arg(pages)
                                          : QStringLiteral("第 %1 / ? 页").arg(_current_page));
    prev_btn->setEnabled(_current_page > 1);
    next_btn->setEnabled(_current_page < pages);
}

void GameDataView::_on_prev_page() {
    // Checked here as well as on the button, so the page never drops below 1 whoever calls.
    if (_current_page <= 1) return;
    --_current_page;
    _schedule_load_data();
}

void GameDataView::_on_next_page() {
    if (_current_page >= page_count_()) return;
    ++_current_page;
    _schedule_load_data();
}

// Accepts only text that is a whole positive number after trimming, which keeps the divisor in
// page_count_ above zero. The count stays valid, as the total does not depend on the page size.
void GameDataView::_on_page_size_changed(const QString& size_str) {
    bool ok = false;
    const int size = size_str.trimmed().toInt(&ok);
    if (!ok || size <= 0) return;
    _page_size = size;
    // The old page number would point at other draws under the new size.
    _current_page = 1;
    _schedule_load_data();
}
