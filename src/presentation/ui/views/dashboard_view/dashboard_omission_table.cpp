// The omission table: the statistics of 万位 for the game chosen in the
// table's own combo box, counted afresh over the game's newest draws and
// stored at every refresh, then shown as the store holds them. Figures stored
// earlier go stale with every draw since, so none is shown without a count.

#include "src/application/draws/pattern_data_hub.h"
#include "src/core/game_name_mapper.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "src/infrastructure/di/container.h"
#include "src/presentation/ui/fluent/info_bar.h"
#include "src/presentation/ui/views/dashboard_view/dashboard_log.h"
#include "src/presentation/ui/views/dashboard_view/dashboard_view.h"
#include "src/presentation/ui/views/table_fill.h"
#include "ui_dashboard_form.h"

#include <QHeaderView>
#include <QPointer>
#include <QScrollBar>
#include <QTableWidgetItem>

using dashboard_view::kLimit;
using dashboard_view::kLog;
using dashboard_view::kPosition;

namespace {

// The order here is the column order: cell_texts must return its six texts in the same sequence,
// and the resize modes set in _update_omission_table count on index 5 being the last column.
const QStringList kHeaders = {QStringLiteral("位置"),     QStringLiteral("形态类型"), QStringLiteral("形态值"),
                              QStringLiteral("当前遗漏"), QStringLiteral("最大遗漏"), QStringLiteral("平均遗漏")};

// An unset count becomes a dash, so a stored 0 still reads as a real figure.
QString count_text(const std::optional<qint64>& value) { return value ? QString::number(*value) : QStringLiteral("-"); }

// One row's texts in the order of kHeaders. The average gets two decimals, so 3.456 shows as
// "3.46"; unlike the two counts, an unset average shows as "0.00", the same as a true zero.
QStringList cell_texts(const OmissionStatsRow& row) {
    const QString average = row.avg_omission && *row.avg_omission != 0.0 ? QString::number(*row.avg_omission, 'f', 2)
                                                                         : QStringLiteral("0.00");
    return {row.position,
            row.pattern_type,
            row.pattern_value.isEmpty() ? QStringLiteral("-") : row.pattern_value,
            count_text(row.omission),
            count_text(row.max_omission),
            average};
}

}  // namespace

// Replaces the table's whole content; an empty vector leaves the headers with no rows. Exceptions
// are logged here and not passed on, so the height is fitted at the end after a failed fill as
// well.
void DashboardView::_update_omission_table(const std::vector<OmissionStatsRow>& omission_data) {
    QTableWidget* table = ui->TableWidget_2;
    if (!table) {
        kLog.warning("TableWidget_2 不存在");
        return;
    }
    try {
        table->setColumnCount(static_cast<int>(kHeaders.size()));
        table->setHorizontalHeaderLabels(kHeaders);
        // No cell of an earlier fill may survive a refill.
        table->clearContents();
        if (omission_data.empty()) {
            table->setRowCount(0);
            kLog.info("遗漏统计表格：无数据");
        } else {
            {
                const TableFill fill(table);
                table->setRowCount(static_cast<int>(omission_data.size()));
                for (size_t r = 0; r < omission_data.size(); ++r) {
                    // The inner try keeps a failure to one row: it is logged with its index,
                    // counted from 0, and the following rows are still filled.
                    try {
                        const QStringList texts = cell_texts(omission_data[r]);
                        for (int c = 0; c < texts.size(); ++c) {
                            auto* item = new QTableWidgetItem(texts[c]);
                            item->setTextAlignment(Qt::AlignCenter);
                            // The table takes ownership of the item and deletes it when the cell
                            // is cleared or replaced.
                            table->setItem(static_cast<int>(r), c, item);
                        }
                    } catch (const std::exception& e) {
                        kLog.error("填充表格第 " + std::to_string(r) + " 行失败: " + e.what(), true);
                    }
                }
            }
            QHeaderView* header = table->horizontalHeader();
            // The first five columns are as wide as their contents and the sixth takes what is
            // left. A change in the number of headers has to be followed here.
            for (int c = 0; c < 5; ++c) header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
            header->setSectionResizeMode(5, QHeaderView::Stretch);
            table->setAlternatingRowColors(true);
            kLog.info("更新遗漏统计表格成功: " + std::to_string(omission_data.size()) + " 行");
        }
    } catch (const std::exception& e) {
        kLog.error("更新遗漏统计表格失败: " + std::string(e.what()), true);
    }
    fit_omission_table_();
}

// Caps the table at the height its rows need. With ten rows of 30 pixels, a header of 32, a scroll
// bar of 12 and a frame of 1, the cap is 300 + 32 + 12 + 2 = 346. It depends on the current row
// count, so it has to run again after each fill. The vertical header is hidden by the constructor
// but still holds the row heights, so its length is usable.
void DashboardView::fit_omission_table_() {
    QTableWidget* table = ui->TableWidget_2;
    // Measured as the sheet will show it.
    table->ensurePolished();
    table->horizontalHeader()->ensurePolished();
    table->verticalHeader()->ensurePolished();
    // An empty table keeps the room of a few rows.
    const int rows =
        table->rowCount() > 0 ? table->verticalHeader()->length() : 4 * table->verticalHeader()->defaultSectionSize();
    // isHidden, not isVisible: the constructor calls this before the page is on screen, when the
    // header is not yet visible although nobody hid it. Its height would be missing from that
    // first measurement.
    const int header = table->horizontalHeader()->isHidden() ? 0 : table->horizontalHeader()->sizeHint().height();
    const int scroll = table->horizontalScrollBar()->sizeHint().height();  // room for it, should the columns scroll
    table->setMaximumHeight(rows + header + scroll + 2 * table->frameWidth());
}

// Checks that a game is chosen and has draws, counts the patterns afresh, reads them back and
// fills the table. report_success governs the progress and success bars only; a missing game,
// missing draws, an empty result and an error are reported either way.
async_core::Task<> DashboardView::refresh_omission_stats_async_(bool report_success) {
    try {
        // Read once and kept, because the user can choose another game during any of the awaits
        // below. The later comparisons with the combo box tell whether this refresh still concerns
        // the table.
        const QString game_code = _get_omission_game_code();
        if (game_code.isEmpty()) {
            kLog.warning("未选择游戏，无法刷新遗漏统计");
            _show_message(QStringLiteral("请先选择游戏"), false);
            co_return;
        }
        kLog.info("开始刷新遗漏统计: " + game_code);
        const int count = co_await tasks_.alive(dashboard_service->lottery_repository->get_count(game_code));
        if (count == 0) {
            kLog.warning("游戏 " + game_code + " 没有开奖数据");
            _show_message("游戏 " + game_code + " 没有开奖数据，请先同步数据", false);
            // The message names its game, so it is shown in any case, but the table is emptied
            // only while its combo box still shows that game.
            if (game_code == _get_omission_game_code()) _update_omission_table({});
            co_return;
        }
        // A game's first computation says so; its outcome then takes over the same bar.
        QPointer<InfoBar> computing;
        // These rows only tell whether the game has been computed before. The rows shown are read
        // again after the new count.
        const std::vector<OmissionStatsRow> stored =
            co_await tasks_.alive(dashboard_service->get_omission_stats(game_code, kPosition, kLimit));
        if (stored.empty()) {
            kLog.info("游戏 " + game_code + " 没有形态数据，尝试计算...");
            if (report_success) computing = message_bar_(QStringLiteral("正在计算形态数据..."), true);
        }
        const std::vector<OmissionStatsRow> rows = co_await current_omission_rows_(game_code);
        // The table always shows the game of its own combo box: a refresh for an
        // earlier choice leaves it to the refresh of the current one.
        if (game_code != _get_omission_game_code()) co_return;
        _update_omission_table(rows);
        // An empty result can also come from a damaged store; nothing_found_ picks the text that
        // fits.
        const QString outcome = rows.empty()
                                    ? nothing_found_(QStringLiteral("暂无遗漏数据"), QStringLiteral("读取遗漏数据失败"))
                                    : "获取到 " + QString::number(rows.size()) + " 条遗漏数据";
        // The progress bar is a success bar, so its text is replaced only by a success. An empty
        // result dismisses it and gets a warning bar of its own. If the bar has been destroyed
        // during the count, the QPointer is null and the outcome goes into a new bar.
        if (computing && !rows.empty()) {
            computing->setContent(outcome);
        } else {
            if (computing) computing->dismiss();
            if (report_success || rows.empty()) _show_message(outcome, !rows.empty());
        }
    } catch (const std::exception& e) {
        kLog.error("刷新遗漏统计失败: " + std::string(e.what()), true);
        _show_message(QStringLiteral("刷新失败: ") + QString::fromStdString(e.what()), false);
        _update_omission_table({});
    }
}

// Counts and stores first, then reads, so the rows include the newest draws. A failed count is
// logged inside _calculate_patterns and does not throw, in which case the read returns whatever
// the store holds. The code is passed by value because a reference could dangle once the coroutine
// is suspended.
async_core::Task<std::vector<OmissionStatsRow>> DashboardView::current_omission_rows_(QString game_code) {
    co_await _calculate_patterns(game_code);
    co_return co_await tasks_.alive(dashboard_service->get_omission_stats(game_code, kPosition, kLimit));
}

// Unlike _get_omission_game_code, this does not fall back on _current_game_code when the combo box
// is empty.
QString DashboardView::shown_omission_game_() const {
    return game_code_of_(ui->ComboBox_2, ui->ComboBox_2->currentText());
}

// Leaves its result in the store and returns nothing; the rows have to be read back with
// get_omission_stats. Failures end here with a log entry, so the caller's read goes ahead.
async_core::Task<> DashboardView::_calculate_patterns(QString game_code) {
    try {
        std::shared_ptr<PatternDataHub> hub = container.get<PatternDataHub>("pattern_hub");
        if (!hub) {
            kLog.error("无法获取 pattern_hub");
            co_return;
        }
        // Position 0 is what gets counted, and kPosition is the name passed along with it.
        // current_omission_rows_ reads with the same kPosition and kLimit, so a change to either
        // has to keep the count and the read in step.
        const PositionConfig config{.positions = {0}, .star = 1};
        const int saved = co_await tasks_.alive(hub->calculate_and_save(game_code, kPosition, config, kLimit));
        kLog.info("形态计算完成: " + game_code + ", 保存 " + QString::number(saved) + " 条数据");
    } catch (const std::exception& e) {
        kLog.error("计算形态数据失败: " + game_code + ", 错误: " + QString::fromStdString(e.what()), true);
    }
}

// The name serves for the empty check and the log. The refresh reads the combo box itself, so
// after several quick changes a late task works on the choice current when it runs.
async_core::Task<> DashboardView::on_omission_game_changed_async_(QString game_name, bool report_success) {
    if (game_name.isEmpty()) co_return;
    const QString code = game_name_mapper().get_code(game_name).value_or(game_name);
    kLog.info("遗漏统计游戏变化: " + game_name + " -> " + code);
    co_await refresh_omission_stats_async_(report_success);
}
