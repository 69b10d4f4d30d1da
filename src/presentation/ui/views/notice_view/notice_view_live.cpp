// The monitoring page live: its three connections to the signal bus, alerts
// shown as warning bars, and new draws patched into the rows on show with a
// re-read of the page once the monitor's batch is written (or 5 s later).

#include "src/application/notification/alert_message.h"
#include "src/core/game_name_mapper.h"
#include "src/core/signals/signal_bus.h"
#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/fluent/info_bar.h"
#include "src/presentation/ui/fluent/table_widget.h"
#include "src/presentation/ui/views/notice_view/notice_log_presenter.h"
#include "src/presentation/ui/views/notice_view/notice_view.h"
#include "src/presentation/ui/views/notice_view/notice_view_form.h"
#include "src/presentation/ui/views/notice_view/notice_view_log.h"
#include "src/presentation/ui/views/page_bar.h"
#include "src/presentation/ui/views/table_fill.h"

#include <QTimer>

#include <algorithm>

using notice_view::kLog;

namespace {

// Signals from the bus come in here and end up as warning bars, patched table cells or scheduled
// re-reads. An alert passes the monitoring and game filters, then opens a bar or joins the one
// already open for its draw. A draw update writes to the conditions in memory first, then either
// patches their visible rows or re-sorts the list, and arms a timer. A finished batch stops that
// timer and starts the re-read itself; otherwise the timer's handler does the same work. Both
// routes share _conditions, _table_condition_by_id and _lottery_refresh_timer.
QVariantMap payload_map(const OmissionAlertPayload& p) {
    return QVariantMap{
        {QStringLiteral("game_code"), p.game_code},       {QStringLiteral("position"), p.position},
        {QStringLiteral("pattern_type"), p.pattern_type}, {QStringLiteral("pattern_value"), p.pattern_value},
        {QStringLiteral("omission"), p.omission},         {QStringLiteral("threshold"), p.threshold},
        {QStringLiteral("max_omission"), p.max_omission}, {QStringLiteral("last_draw_number"), p.last_draw_number},
        {QStringLiteral("timestamp"), p.timestamp},
    };
}

// Writes the payload as a dict-like line for the error log. The keys are listed by hand because a
// QVariantMap iterates in alphabetical order, which would put max_omission before position. String
// values get single quotes and numbers stay bare, as in {'game_code': 'abc', 'omission': 12}, cut
// short here.
QString payload_text(const OmissionAlertPayload& p) {
    QStringList parts;
    const QVariantMap map = payload_map(p);
    for (const char* key : {"game_code", "position", "pattern_type", "pattern_value", "omission", "threshold",
                            "max_omission", "last_draw_number", "timestamp"}) {
        const QVariant v = map.value(QString::fromLatin1(key));
        const QString text = v.typeId() == QMetaType::QString ? u'\'' + v.toString() + u'\'' : v.toString();
        parts << u'\'' + QString::fromLatin1(key) + QStringLiteral("': ") + text;
    }
    return u'{' + parts.join(QStringLiteral(", ")) + u'}';
}

}  // namespace

// ------------------------------------------------------------------ subscriptions

void NoticeWidget::_subscribe_events() {
    // Each group of connections has its own try block, so an exception in one is logged and the
    // next ones are still made. Passing this as the context object makes Qt drop the connections
    // when the page is destroyed, so the lambdas never run on a dead page.
    try {
        connect(&signalBus(), &SignalBus::omission_alert, this,
                [this](const OmissionAlertPayload& payload) { _on_omission_alert_signal(payload); });
        kLog.info("已订阅遗漏提醒信号");
    } catch (const std::exception& e) {
        kLog.error("订阅遗漏提醒信号失败: " + std::string(e.what()), true);
    }
    try {
        connect(&signalBus(), &SignalBus::pattern_batch_completed, this,
                [this](const QString& game_code) { _on_pattern_batch_completed_signal(game_code); });
        // The day's hits are written after the batch: the cards read them again then.
        connect(&signalBus(), &SignalBus::omission_hits_recorded, this, [this] {
            start(&NoticeWidget::update_statistics_from_db_async_, QStringLiteral("notice_statistics"));
        });
        kLog.info("已订阅形态批量计算完成信号");
    } catch (const std::exception& e) {
        kLog.error("订阅形态批量计算完成信号失败: " + std::string(e.what()), true);
    }
    try {
        connect(&signalBus(), &SignalBus::lottery_data_updated, this,
                [this](const QString& game_code, const QList<LotteryData>& rows) {
                    _on_lottery_data_updated_signal(game_code, rows);
                });
        kLog.info("已订阅开奖数据更新信号");
    } catch (const std::exception& e) {
        kLog.error("订阅开奖数据更新信号失败: " + std::string(e.what()), true);
    }
}

// ------------------------------------------------------------------ alerts

void NoticeWidget::_on_omission_alert_signal(const OmissionAlertPayload& payload) {
    try {
        _on_omission_alert(payload);
    } catch (const std::exception& e) {
        kLog.error("处理遗漏提醒信号失败: " + payload_text(payload) + ", 错误: " + e.what(), true);
    }
}

// Filters one alert, shows it and asks the log to refresh. An alert that arrives while monitoring
// is off is dropped without a log line; one for a disabled game leaves a debug line.
void NoticeWidget::_on_omission_alert(const OmissionAlertPayload& payload) {
    try {
        if (!_is_monitoring) return;
        const QString game_code = payload.game_code;
        // An empty result means there is no restriction by game, so the alert goes on. A set that
        // is present but has no entries blocks the alert, because contains() is then false.
        if (const auto enabled = _get_enabled_game_codes(); enabled && !enabled->contains(game_code)) {
            kLog.debug("彩种 " + game_code + " 通知已关闭，跳过提醒");
            return;
        }
        const QString message = _format_alert_message(payload);
        const QString title = QStringLiteral("遗漏提醒 - ") + game_name_mapper.get_name(game_code);
        _show_alert(title, message, payload);
        kLog.info("遗漏提醒: " + game_code + " " + payload.position + " " + payload.pattern_type + "=" +
                  payload.pattern_value + " 遗漏" + QString::number(payload.omission) + "期");
        notification_log_->schedule_refresh();
    } catch (const std::exception& e) {
        kLog.error("处理遗漏提醒事件失败: " + std::string(e.what()), true);
    }
}

QString NoticeWidget::_format_alert_message(const OmissionAlertPayload& payload) const {
    // The page's bars name the game as the page does.
    return format_alert_message(_settings.message_template.value_or(kDefaultMessageTemplate), payload,
                                game_name_mapper.get_name(payload.game_code));
}

// Opens a new bar for the first alert of a draw and folds later alerts of that draw into it. The
// full message is shown only while the bar holds a single alert; after that its content is rebuilt
// from the stored briefs.
void NoticeWidget::_show_alert(const QString& title, const QString& message, const OmissionAlertPayload& payload) {
    // A draw raises dozens of alerts at once, often in several games: they
    // share one bar (one game: the count and the first few; several: each
    // game's count, a line each), and the log holds them all.
    // A closed bar (by the user, its time or a newer bar) takes no more alerts.
    std::erase_if(alert_bars_, [](const auto& entry) { return !entry.second.bar || entry.second.bar->isHidden(); });
    const QString draw = alert_draw_key(payload);
    const QString brief = alert_brief(payload);
    // An alert without a draw key can't be matched to others, so it is treated as not found and
    // gets a bar of its own, which is not remembered either.
    auto found = draw.isEmpty() ? alert_bars_.end() : alert_bars_.find(draw);
    if (found != alert_bars_.end()) {
        DrawAlerts& shown = found->second;
        auto game = std::find_if(shown.games.begin(), shown.games.end(),
                                 [&](const GameAlerts& g) { return g.game_code == payload.game_code; });
        // Must be worked out before push_back, which changes end() and may move the vector's
        // storage, leaving the iterator game invalid.
        const bool new_game = game == shown.games.end();
        if (new_game)
            shown.games.push_back(GameAlerts{payload.game_code, {brief}});
        else
            game->alerts << brief;
        // With one game the content comes from its list of briefs. With two games holding 12 and 3
        // alerts, the content becomes two lines, each a game name followed by its count, "12 条"
        // and "3 条", and the title says 2 games.
        if (shown.games.size() == 1) {
            shown.bar->setContent(gathered_alerts_text(shown.games.front().alerts));
        } else {
            QStringList lines;
            for (const GameAlerts& g : shown.games)
                lines << game_name_mapper.get_name(g.game_code) + u' ' + QString::number(g.alerts.size()) +
                             QStringLiteral(" 条");
            // The title changes only with the number of games (each change lays the bars out anew).
            if (new_game)
                shown.bar->setTitle(QStringLiteral("遗漏提醒 - 本期 ") + QString::number(shown.games.size()) +
                                    QStringLiteral(" 个彩种"));
            shown.bar->setContent(lines.join(u'\n'));
        }
    } else {
        InfoBar* bar = show_bar(this, InfoBar::Kind::Warning, title, message, 5000, InfoBarPosition::TOP_RIGHT);
        // The button is a child of the bar and goes with it. It is added only when a bar is
        // created; later alerts of the draw change the text and leave the button in place.
        auto* open_log = new HyperlinkButton(QStringLiteral("通知日志"), bar);
        open_log->setObjectName(QStringLiteral("alertBarLogButton"));
        connect(open_log, &QPushButton::clicked, this, [this] { notification_log_->show(); });
        bar->addWidget(open_log);
        // The first alert's brief is stored although the bar shows the full message, so that the
        // second alert can rebuild the content with both of them in it.
        if (!draw.isEmpty())
            alert_bars_.insert_or_assign(draw, DrawAlerts{bar, {GameAlerts{payload.game_code, {brief}}}});
    }
    kLog.debug("显示提醒: " + payload.game_code + " " + payload.position + " " + payload.pattern_type);
}

// ------------------------------------------------------------------ live draw updates

void NoticeWidget::_on_lottery_data_updated_signal(const QString& game_code, const QList<LotteryData>& data_list) {
    try {
        if (!data_list.isEmpty()) {
            // The first element is taken as the newest draw; the rest of the list counts only
            // towards the number in the log line.
            const LotteryData& latest = data_list.front();
            const QString open_time = _extract_open_time(latest);
            const auto [period, numbers] = _extract_period_and_numbers(latest);
            _cache_latest_lottery_snapshot(game_code, period, numbers, open_time);
            for (const ConditionPtr& condition : _conditions) {
                if (condition->game_code != game_code) continue;
                // A field missing from the update keeps its earlier value, so a draw that arrives
                // without numbers or an open time doesn't blank what the row already shows.
                if (!period.isEmpty()) condition->latest_period = period;
                if (!numbers.isEmpty()) condition->figures.last_draw_number = numbers;
                if (!open_time.isEmpty()) condition->latest_open_time = open_time;
            }
            // Column 10 holds the open time. When the list is sorted by it, a new time can move a
            // row to another place, so the filter and sort pass is scheduled instead of writing
            // into the cells where they stand.
            if (_sort_column == 10)
                _schedule_apply_filters(false);
            else
                _refresh_visible_lottery_snapshot(game_code);
            kLog.info("收到开奖数据更新: " + game_code + ", 已实时更新表格期号和号码");
        }
        // Starting a running QTimer restarts it, so updates at 0 s and 3 s lead to one fallback at
        // 8 s. This also runs for an empty list, where nothing was patched and the re-read is the
        // sole source of new values.
        _lottery_refresh_timer->start(5000);
        kLog.info("收到开奖数据更新: " + game_code + ", " + QString::number(data_list.size()) +
                  " 条，已安排 5s 兜底刷新");
    } catch (const std::exception& e) {
        kLog.error("处理开奖数据更新信号失败: " + game_code + ", 错误: " + e.what(), true);
    }
}

// Rewrites three cells in the rows of one game that are on show, without rebuilding the table. The
// values come from the condition objects, so these have to be updated before the call.
void NoticeWidget::_refresh_visible_lottery_snapshot(const QString& game_code) {
    QTableWidget* table = ui->TableWidget;
    const int rows = table->rowCount();
    if (rows <= 0) return;
    const TableFill fill(table);
    // A missing item is created and handed to the table, which owns it from then on. The colour is
    // set only at creation; an existing item keeps its own look and just gets new text.
    auto cell = [table](int row, int column, const QString& text, std::optional<Qt::GlobalColor> colour) {
        QTableWidgetItem* item = table->item(row, column);
        if (!item) {
            item = new QTableWidgetItem();
            if (colour) item->setForeground(QBrush(QColor(*colour)));
            table->setItem(row, column, item);
        }
        item->setText(text);
    };
    for (int row = 0; row < rows; ++row) {
        QTableWidgetItem* first = table->item(row, 0);
        if (!first) continue;
        // The condition id is kept in the user data of the row's first cell, so the lookup works
        // however the rows are sorted. A row whose data is not an integer, or whose id is not in
        // the map, is skipped.
        const QVariant id = first->data(Qt::UserRole);
        if (id.typeId() != QMetaType::LongLong && id.typeId() != QMetaType::Int) continue;
        const auto found = _table_condition_by_id.find(id.toLongLong());
        if (found == _table_condition_by_id.end() || found->second->game_code != game_code) continue;
        const OmissionCondition& condition = *found->second;
        cell(row, 4, condition.latest_period, Qt::darkMagenta);
        cell(row, 5, condition.figures.last_draw_number, Qt::blue);
        cell(row, 10, shown_open_time_(condition), std::nullopt);
    }
}

// Re-reads the page after a batch. The game code serves only the log lines: the list and the cards
// are refreshed whichever game finished.
void NoticeWidget::_on_pattern_batch_completed_signal(const QString& game_code) {
    try {
        // The steps below do the same work as the fallback, so a pending timer is stopped to avoid
        // a second re-read a few seconds later.
        if (_lottery_refresh_timer->isActive()) _lottery_refresh_timer->stop();
        _schedule_pending_updates_flush();
        _schedule_apply_filters(false);
        start(&NoticeWidget::update_statistics_from_db_async_, QStringLiteral("notice_statistics"));
        kLog.debug("形态批量计算完成，刷新表格: " + game_code);
    } catch (const std::exception& e) {
        kLog.error("刷新表格失败: " + game_code + ", 错误: " + e.what(), true);
    }
}

// Does the work of the batch handler when no batch has stopped the timer in time. The pending
// updates are scheduled for flushing before the filter pass, in the same order as there.
void NoticeWidget::_on_lottery_refresh_fallback() {
    try {
        _schedule_pending_updates_flush();
        _schedule_apply_filters(false);
        start(&NoticeWidget::update_statistics_from_db_async_, QStringLiteral("notice_statistics"));
        kLog.info("已安排开奖数据兜底刷新");
    } catch (const std::exception& e) {
        kLog.error("开奖数据兜底刷新失败: " + std::string(e.what()), true);
    }
}
