// The task list of the monitoring page: the page query (debounced, one at a
// time, serialised by the page lock), the table and its pagination row, the
// latest-draw snapshot shown in every row, the filters with the game switch,
// and the row menu's actions.

#include "src/application/draws/lottery_data_hub.h"
#include "src/application/game_data/game_data_service.h"
#include "src/application/omission_monitor/enums.h"
#include "src/application/position/position_service.h"
#include "src/core/game_name_mapper.h"
#include "src/infrastructure/async_core/sync.h"
#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/fluent/combo_box.h"
#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/fluent/message_box.h"
#include "src/presentation/ui/fluent/table_widget.h"
#include "src/presentation/ui/fluent/text_inputs.h"
#include "src/presentation/ui/views/notice_view/notice_pager.h"
#include "src/presentation/ui/views/notice_view/notice_view.h"
#include "src/presentation/ui/views/notice_view/notice_view_form.h"
#include "src/presentation/ui/views/notice_view/notice_view_log.h"
#include "src/presentation/ui/views/table_fill.h"

#include <QHeaderView>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <set>

using notice_view::kLog;

namespace {

// Accepts the four integer types and refuses the rest, including an invalid variant and a string
// such as "12" that toLongLong() would convert. The row click relies on this: a cell without a
// stored id yields an invalid variant and is turned away here instead of being read as id 0.
bool is_integer(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return true;
        default:
            return false;
    }
}

// The item has no owner until the caller passes it to setItem(), which gives it to the table.
QTableWidgetItem* coloured_item(const QString& text, Qt::GlobalColor colour) {
    auto* item = new QTableWidgetItem(text);
    item->setForeground(QBrush(QColor(colour)));
    return item;
}

// Decodes what() as UTF-8, so messages with Chinese text reach the page intact.
QString error_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace

// ================================================================== latest-draw snapshot

QString NoticeWidget::_normalize_period(const QVariant& period) {
    // An invalid or null value becomes an empty string, which the snapshot cache reads as "no
    // value" and skips.
    if (!period.isValid() || period.isNull()) return QString();
    return period.toString().trimmed();
}

QString NoticeWidget::_normalize_open_time(const QVariant& open_time) { return _normalize_period(open_time); }

// Brings either form of the numbers to one text. A list is trimmed element by element, blanks are
// dropped and the rest is joined: [" 3", "", "7"] gives "3,7". Other values are taken as text and
// trimmed at the ends only, so spaces inside an already joined string stay.
QString NoticeWidget::_normalize_draw_numbers(const QVariant& raw_numbers) {
    if (!raw_numbers.isValid() || raw_numbers.isNull()) return QString();
    if (raw_numbers.typeId() == QMetaType::QVariantList || raw_numbers.typeId() == QMetaType::QStringList) {
        QStringList parts;
        for (const QVariant& element : raw_numbers.toList()) {
            const QString text = element.toString().trimmed();
            if (!text.isEmpty()) parts << text;
        }
        return parts.join(u',');
    }
    return raw_numbers.toString().trimmed();
}

QString NoticeWidget::_extract_open_time(const LotteryData& latest_data) const {
    return _normalize_open_time(latest_data.open_time);
}

std::pair<QString, QString> NoticeWidget::_extract_period_and_numbers(const LotteryData& latest_data) const {
    return {_normalize_period(latest_data.period), _normalize_draw_numbers(latest_data.numbers)};
}

// Merges field by field: an empty field leaves the earlier value standing, so a game whose fetch
// failed or found no draw does not wipe what its rows already show. A blank game code is dropped,
// since it could not be matched to a row.
void NoticeWidget::_cache_latest_lottery_snapshot(const QString& game_code, const QString& period,
                                                  const QString& numbers, const QString& open_time) {
    const QString key = game_code.trimmed();
    if (key.isEmpty()) return;
    if (!period.isEmpty()) _latest_period_by_game[key] = period;
    if (!numbers.isEmpty()) _latest_numbers_by_game[key] = numbers;
    if (!open_time.isEmpty()) _latest_open_time_by_game[key] = open_time;
}

// Writes through the shared pointers in _conditions, so a row filled from the same objects
// afterwards shows the new values. A game with no cached entry leaves its conditions' own values
// untouched, field by field.
void NoticeWidget::_apply_latest_open_time_to_conditions() {
    for (const ConditionPtr& condition : _conditions) {
        const QString gc = condition->game_code;
        if (gc.isEmpty()) continue;
        if (auto it = _latest_period_by_game.find(gc); it != _latest_period_by_game.end())
            condition->latest_period = it->second;
        if (auto it = _latest_numbers_by_game.find(gc); it != _latest_numbers_by_game.end())
            condition->figures.last_draw_number = it->second;
        if (auto it = _latest_open_time_by_game.find(gc); it != _latest_open_time_by_game.end())
            condition->latest_open_time = it->second;
    }
}

namespace {
// The result slot of one fetch. Empty strings mean that nothing was obtained, which is also how
// the cache reads them.
struct DrawSnapshot {
    QString game_code;
    QString period;
    QString numbers;
    QString open_time;
};
}  // namespace

// Fetches the newest draw for each given game, then merges the answers into the three per-game
// maps. It does not touch the conditions; _apply_latest_open_time_to_conditions() has to run
// afterwards for the rows to change.
async_core::Task<> NoticeWidget::_refresh_latest_open_time_cache(QStringList game_codes) {
    if (!lottery_hub) co_return;
    QStringList codes;
    for (const QString& code : game_codes)
        if (!code.isEmpty()) codes << code;
    if (codes.isEmpty()) co_return;

    // One fetch per game, all at once; each fills its own slot.
    auto results = std::make_shared<std::vector<DrawSnapshot>>(static_cast<size_t>(codes.size()));
    std::vector<async_core::TaskHandle> fetches;
    for (qsizetype i = 0; i < codes.size(); ++i) {
        // The captures are copies and leave out the page itself; the normalisers called inside
        // need no instance. A fetch that ends late therefore touches no member of the widget.
        auto fetch = [hub = lottery_hub, results, i, code = codes[i]]() -> async_core::Task<> {
            (*results)[static_cast<size_t>(i)].game_code = code;
            try {
                const std::optional<LotteryData> latest =
                    co_await hub->newest_draw(code, LotteryDataHub::CacheUse::Use);
                // The slot keeps its game code but has empty fields, so the merge below changes
                // nothing for this game.
                if (!latest) co_return;
                DrawSnapshot& slot = (*results)[static_cast<size_t>(i)];
                slot.period = _normalize_period(latest->period);
                slot.numbers = _normalize_draw_numbers(latest->numbers);
                slot.open_time = _normalize_open_time(latest->open_time);
            } catch (const std::exception& e) {
                // Caught inside each fetch, so one game's failure costs that game its update and
                // leaves the others alone.
                kLog.debug("拉取开奖时间失败: " + code + ", 错误: " + error_text(e));
            }
        };
        fetches.push_back(async_core::create_task(std::move(fetch), QStringLiteral("notice_latest_draw")));
    }
    co_await tasks_.alive(async_core::when_all_settled(std::move(fetches)));
    // The maps are written here, after every fetch has settled, and not from the fetches
    // themselves.
    for (const DrawSnapshot& s : *results)
        _cache_latest_lottery_snapshot(s.game_code, s.period, s.numbers, s.open_time);
}

// ================================================================== the page query

std::optional<QString> NoticeWidget::_get_selected_game_code() const {
    // The "all games" entry is recognised by its text, since it is added without item data. No
    // value means no restriction by game; an entry whose data is not a non-empty string is treated
    // the same way.
    if (ui->gameTypeComboBox->currentText() == QStringLiteral("全部彩种")) return std::nullopt;
    const QVariant data = ui->gameTypeComboBox->currentData();
    if (data.typeId() == QMetaType::QString && !data.toString().isEmpty()) return data.toString();
    return std::nullopt;
}

// Position entries carry no item data, so the shown name is itself the filter value.
std::optional<QString> NoticeWidget::_get_selected_position_name() const {
    const QString text = ui->positionComboBox->currentText();
    if (text == QStringLiteral("全部位置")) return std::nullopt;
    return text;
}

// No value and an empty set mean different things. With five games in the settings, three switched
// on give a set of three, all five on give no value (nothing to restrict), and none on gives an
// empty set, which still counts as a restriction.
std::optional<QSet<QString>> NoticeWidget::_get_enabled_game_codes() const {
    const OrderedMap<QString, bool>& games = _settings.enabled_games;
    if (games.empty()) return std::nullopt;
    QSet<QString> on;
    for (const auto& [code, enabled] : games)
        if (enabled) on.insert(code);
    // Comparing sizes is enough here: the set was filled from the map's own keys, so equal sizes
    // mean that no game was left out.
    if (static_cast<size_t>(on.size()) == games.size()) return std::nullopt;
    return on;
}

QString NoticeWidget::_get_condition_sort_key() const {
    // The numbers are the column positions that fill_row_() writes and _on_header_clicked() lets
    // through, so moving a column means changing all three. Any other value of _sort_column falls
    // back to creation order.
    switch (_sort_column) {
        case 6:
            return QStringLiteral("current_omission");
        case 7:
            return QStringLiteral("max_omission");
        case 10:
            return QStringLiteral("updated_at");
        default:
            return QStringLiteral("created_at");
    }
}

// Each call restarts the 80 ms wait, so a burst of changes ends in one query. Requests in a burst
// are merged by OR: a page step at 0 ms without a reset and a search edit at 50 ms with one fire
// together at 130 ms, with the reset.
void NoticeWidget::_schedule_apply_filters(bool reset_page, bool flush_updates) {
    if (_filter_debounce_timer->isActive()) {
        _filter_debounce_timer->stop();
        _scheduled_filter_reset_page = _scheduled_filter_reset_page || reset_page;
    } else {
        // Assigned, not merged: the timeout handler leaves this flag at true, and an OR with that
        // leftover would send every page step back to page 1.
        _scheduled_filter_reset_page = reset_page;
    }
    // Merged even when no wait is running, because this flag rests at false and is cleared when
    // the timer fires.
    _scheduled_filter_flush_updates = _scheduled_filter_flush_updates || flush_updates;
    _filter_debounce_timer->start(80);
}

void NoticeWidget::_on_filter_debounce_timeout() {
    // Both flags are taken and put back to their resting values before the query starts, so a
    // request that comes in later begins a new round.
    const bool reset_page = std::exchange(_scheduled_filter_reset_page, true);
    const bool flush_updates = std::exchange(_scheduled_filter_flush_updates, false);
    _apply_filters(reset_page, flush_updates);
}

// While a query started here is running, further requests are folded into the pending flags, and
// _on_filter_task_done() turns them into a single follow-up. Three requests during one run thus
// cost one more query. Coroutines that await _apply_filters_async() directly bypass this step and
// queue on the page lock instead.
void NoticeWidget::_apply_filters(bool reset_page, bool flush_updates) {
    if (_filter_task.valid() && !_filter_task.done()) {
        _pending_filter_refresh = true;
        _pending_filter_reset_page = _pending_filter_reset_page || reset_page;
        _pending_filter_flush_updates = _pending_filter_flush_updates || flush_updates;
        return;
    }
    _filter_task = start([this, reset_page, flush_updates] { return _apply_filters_async(reset_page, flush_updates); },
                         QStringLiteral("notice_apply_filters"));
    const async_core::TaskHandle task = _filter_task;
    // The callback may run after the page has gone, so the token is tested before `this` is used.
    // The handle is captured by copy to let the handler tell this task from a later one.
    task.add_done_callback([this, alive = tasks_.alive(), task] {
        if (alive) _on_filter_task_done(task);
    });
}

// Reports a failure, releases the handle and starts the follow-up that _apply_filters() noted. The
// follow-up runs after a failed query as well, so a change made meanwhile is not lost.
void NoticeWidget::_on_filter_task_done(const async_core::TaskHandle& task) {
    if (task.failed()) {
        try {
            // Rethrowing is how the stored exception is turned back into one whose message can be
            // read.
            std::rethrow_exception(task.exception());
        } catch (const std::exception& e) {
            kLog.error("分页加载监听条件失败: " + std::string(e.what()), true);
            _show_message(QStringLiteral("加载失败: ") + error_text(e), false);
        } catch (...) {
            // A failed task's error is never a cancel (that ends the task as cancelled).
            kLog.error("分页加载监听条件失败: ", true);
        }
    }
    // Cleared only while the member still names this task; a newer task's handle must stay, or
    // _apply_filters() would take that task for finished.
    if (_filter_task == task) _filter_task = async_core::TaskHandle();
    if (_pending_filter_refresh) {
        // The pending flags are copied and cleared first, so a request arriving before the timer
        // fires is recorded afresh.
        const bool reset_page = std::exchange(_pending_filter_reset_page, false);
        const bool flush_updates = std::exchange(_pending_filter_flush_updates, false);
        _pending_filter_refresh = false;
        // A zero timer lets this callback return before the next query starts from the event loop.
        // With `this` as context, Qt drops the call if the page is destroyed first.
        QTimer::singleShot(0, this, [this, reset_page, flush_updates] { _apply_filters(reset_page, flush_updates); });
    }
}

// Runs one page load from flush to filled table while holding the lock, so two loads cannot mix
// their page number, totals and rows. The filters are read from the widgets after the lock is
// obtained, so a load that waited uses the selection of that moment and not the one at the time of
// the request.
async_core::Task<> NoticeWidget::_apply_filters_async(bool reset_page, bool flush_updates, bool include_total) {
    // The lock outlives a page that goes while a query waits or runs.
    const std::shared_ptr<async_core::AsyncMutex> lock = _condition_page_lock;
    const PageTasks::Alive alive = tasks_.alive();
    async_core::AsyncMutex::Guard guard = co_await lock->lock();
    // The page may have gone during the wait for the lock; members may be touched only past this
    // check.
    if (!alive) throw async_core::TaskCancelled{};

    // Awaited ahead of the query, so the rows are read after the flush has finished.
    if (flush_updates) co_await tasks_.alive(omission_monitor_service->flush_pending_updates());
    if (reset_page) _current_page = 1;

    ConditionPageQuery query = page_query_(include_total);
    ConditionPage answer = co_await tasks_.alive(omission_monitor_service->get_conditions_page(query));
    // Starts from the last known count, which stands when the answer carries no total.
    int total = _total_condition_count;
    // Rounds up by integer division and gives at least one page. With 50 rows a page, 100
    // conditions make 2 pages, 101 make 3, and 0 still make 1, so the page number has a valid
    // value for an empty list.
    auto count_pages = [this](int count) { return std::max(1, (count + _page_size - 1) / _page_size); };
    if (answer.total) {
        total = *answer.total;
        _total_condition_count = total;
        _total_pages = count_pages(total);
    }
    // The list may have shrunk since the page number was chosen. On page 5, with the new count
    // giving 4 pages, the first answer lies past the end, so the page is pulled back to 4 and
    // asked for again. Without a requested total the page count may be old, hence the first
    // condition.
    if (include_total && _current_page > _total_pages) {
        _current_page = _total_pages;
        query.page = _current_page;
        query.include_total = true;
        answer = co_await tasks_.alive(omission_monitor_service->get_conditions_page(query));
        total = answer.total.value_or(0);
        _total_condition_count = total;
        _total_pages = count_pages(total);
    }

    const ConditionList page_conditions = answer.conditions;
    // Set before the draw refresh because _apply_latest_open_time_to_conditions() walks this list.
    // Both lists hold the same pointers, so the values it writes show up in page_conditions too.
    _conditions = page_conditions;

    // Reduces the rows to their distinct games: 50 rows of 3 games cost 3 fetches, not 50.
    std::set<QString> distinct;
    for (const ConditionPtr& c : page_conditions)
        if (!c->game_code.isEmpty()) distinct.insert(c->game_code);
    QStringList codes;
    for (const QString& code : distinct) codes << code;
    // The order matters: fetch into the cache, copy from the cache into the conditions, then fill
    // the table, which reads the conditions. Until the fetches have settled the table keeps its
    // previous rows.
    co_await _refresh_latest_open_time_cache(codes);
    _apply_latest_open_time_to_conditions();
    _update_tasks_table(page_conditions);
    _update_pagination_info();
    kLog.debug("分页加载监听条件: total=" + QString::number(total) + ", page=" + QString::number(_current_page) + "/" +
               QString::number(_total_pages) + ", rows=" + QString::number(page_conditions.size()));
}

// Builds the query from the widgets and the paging and sorting members as they are now. The
// enabled games are added even when one game is selected, so both restrictions travel together.
ConditionPageQuery NoticeWidget::page_query_(bool include_total) const {
    ConditionPageQuery query;
    query.filter.search_text = ui->searchLineEdit->text().trimmed();
    query.filter.game_code = _get_selected_game_code();
    query.filter.position = _get_selected_position_name();
    if (const auto enabled = _get_enabled_game_codes()) {
        QStringList codes(enabled->begin(), enabled->end());
        // A QSet has no defined iteration order; sorting makes the same set of games give the same
        // query.
        codes.sort();
        query.filter.enabled_game_codes = codes;
    }
    query.page = _current_page;
    query.page_size = _page_size;
    query.sort_key = _get_condition_sort_key();
    query.descending = _sort_order == Qt::DescendingOrder;
    query.include_total = include_total;
    // The rows get their latest numbers from the per-game snapshot after the query.
    query.fill_missing_draw_numbers = false;
    return query;
}

void NoticeWidget::_on_header_clicked(int logical_index) {
    if (logical_index != 6 && logical_index != 7 && logical_index != 10) {
        // The header has moved its arrow to the clicked column: back to the one that sorts.
        ui->TableWidget->horizontalHeader()->setSortIndicator(_sort_column, _sort_order);
        return;
    }
    // A second click on the sorting column reverses it; a different column starts descending, with
    // the largest or newest first. Clicking column 7 twice from another column gives descending,
    // then ascending. The page number is kept.
    if (logical_index == _sort_column) {
        _sort_order = _sort_order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    } else {
        _sort_column = logical_index;
        _sort_order = Qt::DescendingOrder;
    }
    ui->TableWidget->horizontalHeader()->setSortIndicator(_sort_column, _sort_order);
    _schedule_apply_filters(false);
}

// ================================================================== table and pagination

QString NoticeWidget::_format_threshold_text(const OmissionCondition& condition) const {
    // Without a threshold of its own a condition is shown with the maximum omission in brackets: a
    // maximum of 42 gives "最大遗漏(42)", while a threshold of 15 gives "15".
    if (!condition.threshold)
        return QStringLiteral("最大遗漏(") + QString::number(condition.figures.max_omission) + u')';
    return QString::number(*condition.threshold);
}

// The condition's own time wins, then the cached time of its game; with neither, the cell is
// empty.
QString NoticeWidget::shown_open_time_(const OmissionCondition& condition) const {
    const QString own = condition.latest_open_time.value_or(QString());
    if (!own.isEmpty()) return own;
    const auto it = _latest_open_time_by_game.find(condition.game_code);
    return it == _latest_open_time_by_game.end() ? QString() : it->second;
}

// The column order is shared with other code: 6, 7 and 10 are the sortable columns, and column 0
// carries the condition id for row clicks. Each item passes to the table with setItem().
void NoticeWidget::fill_row_(int row, const OmissionCondition& condition) {
    QTableWidget* table = ui->TableWidget;
    auto* game = new QTableWidgetItem(game_name_mapper.get_name(condition.game_code));
    // Stored as a 64-bit integer, which is_integer() accepts. A condition without an id leaves the
    // data unset, so a click on its operation cell opens no menu.
    if (condition.id) game->setData(Qt::UserRole, QVariant::fromValue<qint64>(*condition.id));
    table->setItem(row, 0, game);
    table->setItem(row, 1, new QTableWidgetItem(condition.position));
    table->setItem(row, 2, new QTableWidgetItem(condition.pattern_type + u'=' + condition.pattern_value));
    // A stored kind this program does not know shows as stored.
    const std::optional<OmissionType> known = condition.omission_type.type();
    const QString kind = known ? get_display_name(*known) : condition.omission_type.value();
    table->setItem(row, 3, new QTableWidgetItem(kind));
    table->setItem(row, 4, coloured_item(condition.latest_period, Qt::darkMagenta));
    table->setItem(row, 5, coloured_item(condition.figures.last_draw_number, Qt::blue));
    table->setItem(row, 6, coloured_item(QString::number(condition.figures.current_omission), Qt::darkGreen));
    table->setItem(row, 7, coloured_item(QString::number(condition.figures.max_omission), Qt::red));
    auto* threshold = new QTableWidgetItem(_format_threshold_text(condition));
    threshold->setTextAlignment(Qt::AlignCenter);
    table->setItem(row, 8, threshold);
    table->setItem(row, 9,
                   condition.is_active ? coloured_item(QStringLiteral("✓ 启用"), Qt::darkGreen)
                                       : coloured_item(QStringLiteral("✗ 禁用"), Qt::gray));
    table->setItem(row, 10, new QTableWidgetItem(shown_open_time_(condition)));
    auto* operation = new QTableWidgetItem(QStringLiteral("操作"));
    operation->setTextAlignment(Qt::AlignCenter);
    table->setItem(row, 11, operation);
}

// A call made while the table is being filled returns at once instead of clearing rows under the
// running fill. The scope guard lifts the flag on every way out, exceptions included.
void NoticeWidget::_update_tasks_table(const ConditionList& conditions) {
    if (_is_updating_table) return;
    _is_updating_table = true;
    const ScopeExit updated([this] { _is_updating_table = false; });
    QTableWidget* table = ui->TableWidget;
    const TableFill fill(table);
    // Going through zero rows deletes the old items, so no cell of the previous page can survive
    // in the new one.
    table->setRowCount(0);
    table->setRowCount(static_cast<int>(conditions.size()));
    // Rebuilt together with the rows, so a click resolves to a condition of the page on show.
    _table_condition_by_id.clear();
    for (const ConditionPtr& c : conditions)
        if (c->id) _table_condition_by_id[*c->id] = c;
    for (size_t row = 0; row < conditions.size(); ++row) fill_row_(static_cast<int>(row), *conditions[row]);
}

void NoticeWidget::_update_pagination_info() {
    // Does nothing while there is no pager.
    if (pager_) pager_->show_page(_current_page, _total_pages, _total_condition_count);
}

void NoticeWidget::_on_first_page() {
    if (_current_page == 1) return;
    _current_page = 1;
    _schedule_apply_filters(false);
}

void NoticeWidget::_on_prev_page() {
    if (_current_page <= 1) return;
    --_current_page;
    _schedule_apply_filters(false);
}

// The page number moves at once and the query follows after the debounce, so three quick clicks
// advance three pages with one load. The upper bound is the page count of the last counted query.
// The scheduling call passes false because a reset would undo the step.
void NoticeWidget::_on_next_page() {
    if (_current_page >= _total_pages) return;
    ++_current_page;
    _schedule_apply_filters(false);
}

void NoticeWidget::_on_last_page() {
    if (_current_page == _total_pages) return;
    _current_page = _total_pages;
    _schedule_apply_filters(false);
}

// Text that is not a whole number, or the size already in use, is ignored. A new size starts again
// at page 1, since a page number means other rows under another size: page 3 begins at row 41 with
// 20 rows a page and at row 101 with 50.
void NoticeWidget::_on_page_size_changed(const QString& text) {
    bool ok = false;
    const int size = text.trimmed().toInt(&ok);
    if (!ok || size == _page_size) return;
    _page_size = size;
    _current_page = 1;
    _schedule_apply_filters(false);
}

// ================================================================== filters and the game switch

void NoticeWidget::_load_game_types() {
    // Appends the enabled games to what the box holds; clearing it and adding the "all games"
    // entry is the caller's part. When there is no restriction on games, all of them are listed.
    ComboBox* box = ui->gameTypeComboBox;
    // The earlier state is restored at the end, not simply false: _reload_game_type_combo() calls
    // this with signals already blocked and needs them to stay so until it has set the selection.
    const bool was_blocked = box->blockSignals(true);
    try {
        const std::vector<GameEntry> games = game_data_service->get_available_games();
        const auto enabled = _get_enabled_game_codes();
        for (const GameEntry& game : games) {
            if (enabled && !enabled->contains(game.game_code)) continue;
            const int index = box->count();
            box->addItem(game.game_name);
            // _get_selected_game_code() reads the code from here; the visible text is just the
            // name.
            box->setItemData(index, game.game_code);
        }
    } catch (const std::exception& e) {
        kLog.error("加载彩种列表失败: " + std::string(e.what()), true);
    }
    box->blockSignals(was_blocked);
}

void NoticeWidget::_reload_game_type_combo() {
    ComboBox* box = ui->gameTypeComboBox;
    // The selection is remembered by code and read before clear(), because indexes shift when
    // games are switched on or off. If the code is no longer listed, the box falls back to "all
    // games" at index 0. Signals are blocked throughout, so a caller that wants the list reloaded
    // has to ask for it.
    const QVariant selected = box->currentData();
    const QString code = selected.typeId() == QMetaType::QString ? selected.toString() : QString();
    box->blockSignals(true);
    ScopeExit unblock([box] { box->blockSignals(false); });
    box->clear();
    box->addItem(QStringLiteral("全部彩种"));
    _load_game_types();
    const int index = code.isEmpty() ? -1 : box->findData(code);
    box->setCurrentIndex(index >= 0 ? index : 0);
}

void NoticeWidget::_load_positions() {
    try {
        const PositionConfigs positions = position_service->get_all_positions();
        // Cleared after the service has answered, so a failed read leaves the previous groups
        // usable.
        _positions_by_star.clear();
        for (const auto& [name, config] : positions) _positions_by_star[config.star].append(name);
        _update_position_combo_for_star();
    } catch (const std::exception& e) {
        kLog.error("加载位置列表失败: " + std::string(e.what()), true);
    }
}

void NoticeWidget::_update_position_combo_for_star() {
    ComboBox* box = ui->positionComboBox;
    const QString previous = box->currentText();
    box->blockSignals(true);
    ScopeExit unblock([box] { box->blockSignals(false); });
    try {
        box->clear();
        box->addItem(QStringLiteral("全部位置"));
        // The index of the star box doubles as the star number: entry 0 stands for all stars and
        // entry n for the group keyed n. The entries of that box must keep this order.
        const int star = _star_combo->currentIndex();
        // Takes the names by value, so sorting leaves the stored group as it was. With all stars
        // chosen, names are sorted within each group and the groups follow one another.
        auto add_sorted = [box](QStringList names) {
            std::sort(names.begin(), names.end());
            box->addItems(names);
        };
        if (star == 0) {
            for (const auto& [count, names] : _positions_by_star) add_sorted(names);
        } else if (auto it = _positions_by_star.find(star); it != _positions_by_star.end()) {
            add_sorted(it->second);
        }
        // Keeps the chosen position if the new list still has it and otherwise returns to "all
        // positions". No change signal goes out, so the rebuild itself starts no query.
        const int index = previous.isEmpty() || previous == QStringLiteral("全部位置") ? -1 : box->findText(previous);
        box->setCurrentIndex(index >= 0 ? index : 0);
    } catch (const std::exception& e) {
        kLog.error("更新位置列表失败: " + std::string(e.what()), true);
    }
}

void NoticeWidget::_on_search_changed(const QString&) { _schedule_apply_filters(); }

void NoticeWidget::_on_position_changed(const QString&) { _schedule_apply_filters(); }

void NoticeWidget::_on_star_filter_changed(int) {
    // The position box is rebuilt first, so the query that follows cannot read a position the new
    // star has removed.
    _update_position_combo_for_star();
    _schedule_apply_filters();
}

void NoticeWidget::_on_game_type_changed(const QString&) { _schedule_reload_selected_game(); }

// A game switch waits 120 ms from the last change on a timer of its own, apart from the filter
// timer, because it can lead to a count and a preset set-up besides the page query.
void NoticeWidget::_schedule_reload_selected_game() {
    if (_game_switch_debounce_timer->isActive()) _game_switch_debounce_timer->stop();
    _game_switch_debounce_timer->start(120);
}

void NoticeWidget::_start_reload_selected_game_task() {
    // A reload still running is cancelled, not queued: its game may no longer be the selected one.
    if (_reload_selected_game_task.valid() && !_reload_selected_game_task.done()) _reload_selected_game_task.cancel();
    _reload_selected_game_task =
        start([this] { return _reload_selected_game_from_db(); }, QStringLiteral("notice_reload_selected_game"));
}

// Reads the selected game when it starts, sets up presets for a game that has no conditions, then
// loads page 1 and finally the statistics. With "all games" selected, the preset step is skipped.
async_core::Task<> NoticeWidget::_reload_selected_game_from_db() {
    const std::optional<QString> code = _get_selected_game_code();
    try {
        if (code) {
            // The count filters by game alone. A search text or position that matches nothing
            // therefore does not pass for a game without conditions and set off the preset set-up.
            ConditionFilter filter;
            filter.game_code = *code;
            const int count = co_await tasks_.alive(omission_monitor_service->get_conditions_count(filter));
            if (count <= 0) {
                _show_message(game_name_mapper.get_name(*code) + QStringLiteral(" 暂无监听任务，正在初始化预设..."));
                co_await tasks_.alive(omission_monitor_service->initialize_preset_conditions(*code));
            }
        }
        _schedule_pending_updates_flush();
        co_await _apply_filters_async(true);
        co_await update_statistics_from_db_async_();
    } catch (const std::exception& e) {
        kLog.error("切换彩种重新加载监听任务失败: " + std::string(e.what()), true);
        _show_message(QStringLiteral("切换彩种失败: ") + error_text(e), false);
    }
}

// ================================================================== row actions

void NoticeWidget::_on_table_cell_clicked(int row, int column) {
    if (column != kOperationColumn) return;
    QTableWidgetItem* item = ui->TableWidget->item(row, 0);
    if (!item) return;
    const QVariant id = item->data(Qt::UserRole);
    if (!is_integer(id)) return;
    const auto found = _table_condition_by_id.find(id.toLongLong());
    // An id that is not in the map of the current page opens no menu.
    if (found == _table_condition_by_id.end()) return;
    // The menu's handlers hold their own pointer to the condition, so it stays valid if the table
    // is refilled and the map cleared while the menu is open. The iterator is not used after this
    // line.
    std::unique_ptr<QMenu> menu = build_row_menu_(found->second);
    menu_exec(*menu);
}

std::unique_ptr<QMenu> NoticeWidget::build_row_menu_(const ConditionPtr& condition) {
    auto menu = std::make_unique<QMenu>(this);
    // Read once for both the label and the action, so choosing "禁用" disables even if the status
    // changed while the menu was open.
    const bool is_active = condition->is_active;
    QAction* toggle = menu->addAction(is_active ? QStringLiteral("禁用") : QStringLiteral("启用"));
    // The ids are read when an item is chosen, from the condition shown in the row.
    connect(toggle, &QAction::triggered, this, [this, condition, is_active] {
        start(&NoticeWidget::toggle_task_status_async_, QStringLiteral("notice_toggle_task_status"),
              condition->id.value_or(0), !is_active);
    });
    QAction* threshold = menu->addAction(QStringLiteral("设置通知期数"));
    connect(threshold, &QAction::triggered, this, [this, condition] {
        start(&NoticeWidget::set_threshold_async_, QStringLiteral("notice_set_threshold"), condition->id.value_or(0));
    });
    // A condition that may not be deleted gets no delete entry at all.
    if (condition->is_deletable()) {
        QAction* remove = menu->addAction(QStringLiteral("删除"));
        connect(remove, &QAction::triggered, this, [this, condition] {
            start(&NoticeWidget::delete_task_async_, QStringLiteral("notice_delete_task"), condition->id.value_or(0));
        });
    }
    return menu;
}

// Saves the new status and reloads the list only if the service confirms it. On a refusal or an
// exception the user gets a message and the rows stay as they were.
async_core::Task<> NoticeWidget::toggle_task_status_async_(qint64 condition_id, bool is_active) {
    try {
        const bool saved =
            co_await tasks_.alive(omission_monitor_service->update_condition_status(condition_id, is_active));
        if (!saved) {
            // The service has logged why; the list keeps what it showed.
            kLog.warning("切换任务状态未保存: ID=" + QString::number(condition_id));
            _show_message(QStringLiteral("操作失败: 任务状态未能保存"), false);
            co_return;
        }
        _show_message(QStringLiteral("任务") + (is_active ? QStringLiteral("已启用") : QStringLiteral("已禁用")));
        kLog.info("切换任务状态: " + QString::number(condition_id) + " -> " +
                  (is_active ? QStringLiteral("True") : QStringLiteral("False")));
        co_await load_monitoring_tasks_async_();
    } catch (const std::exception& e) {
        kLog.error("切换任务状态失败: " + std::string(e.what()), true);
        _show_message(QStringLiteral("操作失败: ") + error_text(e), false);
    }
}

async_core::Task<> NoticeWidget::set_threshold_async_(qint64 condition_id) {
    try {
        // Read again from the service, so the dialog does not depend on the figures held in the
        // row.
        const ConditionPtr condition =
            co_await tasks_.alive(omission_monitor_service->get_condition_by_id(condition_id));
        if (!condition) {
            _show_message(QStringLiteral("未找到监听条件"), false);
            co_return;
        }
        // The dialog opens with the value in effect: the condition's own threshold or, without
        // one, the maximum omission.
        const int initial = condition->threshold.value_or(condition->figures.max_omission);
        const QString label = QStringLiteral("当前遗漏: ") + QString::number(condition->figures.current_omission) +
                              QStringLiteral("\n最大遗漏: ") + QString::number(condition->figures.max_omission) +
                              QStringLiteral("\n\n请输入通知期数（0表示使用最大遗漏）:");
        // Taken before the dialog because the page can go while it is open; the check after it
        // comes before any member is used again.
        const PageTasks::Alive alive = tasks_.alive();
        const std::optional<int> entered = ask_int(QStringLiteral("设置通知期数"), label, initial, 0, 9999);
        if (!alive) throw async_core::TaskCancelled{};
        if (!entered) co_return;
        // Zero is the dialog's way to say "use the maximum omission" and is stored as no
        // threshold, which _format_threshold_text() shows in brackets. An entry of 30 is stored as
        // 30.
        const std::optional<int> threshold = *entered == 0 ? std::nullopt : entered;
        const bool saved =
            co_await tasks_.alive(omission_monitor_service->update_condition_threshold(condition_id, threshold));
        if (!saved) {
            kLog.warning("设置阈值未保存: ID=" + QString::number(condition_id));
            _show_message(QStringLiteral("设置失败: 通知期数未能保存"), false);
            co_return;
        }
        _show_message(QStringLiteral("阈值设置成功"));
        // The current page is kept, so the edited row does not vanish behind a jump to page 1.
        co_await _apply_filters_async(false);
    } catch (const std::exception& e) {
        kLog.error("设置阈值失败: " + std::string(e.what()), true);
        _show_message(QStringLiteral("设置失败: ") + error_text(e), false);
    }
}

async_core::Task<> NoticeWidget::delete_task_async_(qint64 condition_id) {
    try {
        const PageTasks::Alive alive = tasks_.alive();
        // On the heap: a page that goes during the modal loop takes its box along.
        QPointer<MessageBox> box =
            new MessageBox(QStringLiteral("确认删除"), QStringLiteral("确定要删除这个监听任务吗？"), this);
        const int answer = box->exec();
        // If the page went and took the box with it, the QPointer is null and this delete does
        // nothing; otherwise it frees the box. It comes before the check so that both outcomes
        // pass through it.
        delete box.data();
        if (!alive) throw async_core::TaskCancelled{};
        if (answer != QDialog::Accepted) co_return;
        const bool removed = co_await tasks_.alive(omission_monitor_service->remove_condition(condition_id));
        if (removed) {
            _show_message(QStringLiteral("删除成功"));
            co_await load_monitoring_tasks_async_();
            co_return;
        }
        // The service answers false for a preset and for a store that failed: say which.
        const ConditionPtr still = co_await tasks_.alive(omission_monitor_service->get_condition_by_id(condition_id));
        if (!still)
            _show_message(QStringLiteral("删除失败，任务已不存在"), false);
        else if (!still->is_deletable())
            _show_message(QStringLiteral("删除失败，内置预设不可删除"), false);
        else
            _show_message(QStringLiteral("删除失败，数据库未能删除该任务"), false);
    } catch (const std::exception& e) {
        kLog.error("删除任务失败: " + std::string(e.what()), true);
        _show_message(QStringLiteral("删除失败: ") + error_text(e), false);
    }
}
