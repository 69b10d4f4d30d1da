// The one-click rebuild of the monitoring page: the history range (choice,
// normalisation, the stored key), the confirmation dialog with its range
// buttons, the progress row above the table and the run itself.

#include "src/application/game_data/game_data_service.h"
#include "src/application/position/position_service.h"
#include "src/core/utils/py_compat.h"
#include "src/infrastructure/settings/user_settings.h"
#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/fluent/message_box.h"
#include "src/presentation/ui/fluent/progress_bar.h"
#include "src/presentation/ui/fluent/table_widget.h"
#include "src/presentation/ui/fluent/toggles.h"
#include "src/presentation/ui/views/notice_view/notice_view.h"
#include "src/presentation/ui/views/notice_view/notice_view_form.h"
#include "src/presentation/ui/views/notice_view/notice_view_log.h"
#include "src/presentation/ui/views/table_fill.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using notice_view::kLog;

namespace {

// Rebuilds the stored conditions for a history range the user picks. A click opens the dialog, the
// chosen key is normalised and saved, and a coroutine clears the table, hands the work to the
// monitor service and reloads the list and cards from the store. While the service works, two
// callbacks feed the progress row and the running counts. Code that can outlive the page holds an
// alive token and tests it before touching a member. The disabled rebuild button marks a run in
// progress and lets the progress code write on it.
QString error_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

// The result as Python's repr() writes a dict, for its log line. py_repr writes
// each value; the keys keep the result's own order, which a QVariantMap would sort.
QString dict_text(const VariantDict& dict) {
    QStringList parts;
    for (const auto& [key, value] : dict)
        parts << u'\'' + key + QStringLiteral("': ") + QString::fromStdString(py_repr(value, PyQuote::Plain));
    return u'{' + parts.join(QStringLiteral(", ")) + u'}';
}

}  // namespace

// ================================================================== range

std::vector<std::pair<QString, QString>> NoticeWidget::_get_rebuild_omission_range_options() {
    // Pairs of label and key, in the order in which the dialog shows them. "all" has to stay last,
    // because the dialog checks the last button when no key matches.
    return {{QStringLiteral("最近1周"), QStringLiteral("week")},
            {QStringLiteral("最近1月"), QStringLiteral("month")},
            {QStringLiteral("最近1年"), QStringLiteral("year")},
            {QStringLiteral("全部"), QStringLiteral("all")}};
}

// An empty value is turned into "all" before the service's rule is applied.
QString NoticeWidget::_normalize_omission_range_key(const QString& value) {
    // The monitor service's own rule, so the page and the service always agree.
    return OmissionMonitorService::_normalize_omission_range_key(value.isEmpty() ? QStringLiteral("all") : value);
}

// Normalises the key and then searches the options: "week" gives 最近1周. A key that matches no
// option gets the label for the whole history.
QString NoticeWidget::_get_range_label(const QString& range_key) {
    const QString key = _normalize_omission_range_key(range_key);
    for (const auto& [label, option] : _get_rebuild_omission_range_options())
        if (option == key) return label;
    return QStringLiteral("全部");
}

QString NoticeWidget::_get_selected_rebuild_omission_range_key() const {
    return _normalize_omission_range_key(_rebuild_omission_range_key);
}

// Puts the normalised key in three places: the page's member, the user settings and the monitor
// service. It returns that key, so a caller goes on with the stored form and not with its raw
// input.
QString NoticeWidget::_set_rebuild_omission_range_key(const QString& range_key) {
    const QString key = _normalize_omission_range_key(range_key);
    _rebuild_omission_range_key = key;
    user_settings.set(QStringLiteral("omission_monitor.rebuild_range"), key.toStdString());
    omission_monitor_service->set_omission_range_key(key);
    return key;
}

// Returns the chosen key, or nothing if the user cancelled or the page went away while the box was
// open. A caller must therefore check that the page still lives before using any member.
std::optional<QString> NoticeWidget::_show_rebuild_confirm_dialog() {
    const QString current = _get_selected_rebuild_omission_range_key();
    // On the heap: a page that goes during the modal loop takes its box along.
    QPointer<MessageBox> box = new MessageBox(
        QStringLiteral("确认重建"),
        QStringLiteral(
            "此操作将删除所有遗漏监听数据，并根据所有彩种、预设位置与自定义位置、自定义形态重新计算遗漏信息。"
            "\n\n请选择本次重建使用的历史时间范围："),
        this);
    box->yesButton()->setText(QStringLiteral("开始重建"));
    box->cancelButton()->setText(QStringLiteral("取消"));

    auto* frame = new QFrame(box->widget());
    frame->setObjectName(QStringLiteral("rebuildRangeOptionFrame"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(8);
    auto* group = new QButtonGroup(frame);
    group->setExclusive(true);
    const auto options = _get_rebuild_omission_range_options();
    for (int i = 0; i < static_cast<int>(options.size()); ++i) {
        const auto& [label, key] = options[static_cast<size_t>(i)];
        auto* radio = new RadioButton(frame);
        radio->setText(label);
        radio->setObjectName(QStringLiteral("rebuildRangeRadio_") + key);
        // The key travels with its button as a property, so reading the choice needs neither the
        // label nor the button's index.
        radio->setProperty("rangeKey", key);
        group->addButton(radio, i);
        layout->addWidget(radio);
        if (key == current) radio->setChecked(true);
    }
    // If the current key matches none of the options, the last one, "all", is checked, so the
    // dialog never opens without a choice.
    if (!group->checkedButton() && !group->buttons().isEmpty()) group->buttons().last()->setChecked(true);
    box->textLayout()->addWidget(frame, 0, Qt::AlignTop);
    QFrame* card = box->widget();
    // The card has a fixed size, so it must be enlarged by hand for the added frame. A card of 400
    // by 200 with a frame hint of 120 becomes 420 by 332; one that is already 500 wide keeps its
    // width.
    card->setFixedSize(std::max(card->width(), 420), card->height() + frame->sizeHint().height() + 12);

    const int answer = box->exec();
    std::optional<QString> chosen;
    // The QPointer turns null if the box was destroyed along with the page during exec(). The test
    // also guards group, which belongs to the box and would be gone with it.
    if (box && answer == QDialog::Accepted) {
        QAbstractButton* checked = group->checkedButton();
        chosen = checked ? _normalize_omission_range_key(checked->property("rangeKey").toString()) : current;
    }
    // Comes after the choice has been read, since the buttons die with the box. Deleting a null
    // pointer does nothing, so the case of the vanished page needs no branch.
    delete box.data();
    return chosen;
}

// ================================================================== progress row

void NoticeWidget::_create_rebuild_progress_row(QVBoxLayout* main_layout, int insert_index) {
    // Builds the row hidden and puts it into the page's layout at the given index. The three
    // pointers are kept for later updates; the widgets themselves belong to the page through their
    // parents.
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("rebuildProgressFrame"));
    frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* label = new BodyLabel(QStringLiteral("重建进度：0%"), frame);
    label->setMinimumWidth(260);
    auto* bar = new ProgressBar(frame);
    bar->setRange(0, 100);
    bar->setValue(0);
    row->addWidget(label, 0);
    row->addWidget(bar, 1);
    frame->hide();
    main_layout->insertWidget(insert_index, frame);
    _rebuild_progress_frame = frame;
    _rebuild_progress_label = label;
    _rebuild_progress_bar = bar;
}

// Turns a step count into a percentage and writes it to the bar, the label and the button. The
// widget pointers are tested one by one, so a call before the row exists leaves out the missing
// parts.
void NoticeWidget::_update_rebuild_progress(double current, double total, const QString& message) {
    // At least one step is assumed, which rules out a division by zero. The current step is then
    // held between 0 and that total: 5 of 0 becomes 1 of 1, and -2 of 10 becomes 0 of 10.
    const int total_steps = std::max(1, static_cast<int>(std::trunc(total)));
    const int safe_current = std::clamp(static_cast<int>(std::trunc(current)), 0, total_steps);
    // The fraction is cut off, not rounded: 37 of 120 is 30.83 and shows as 30%, so 100% appears
    // only when the last step is reached.
    const int percent = std::clamp(static_cast<int>(safe_current * 100.0 / total_steps), 0, 100);
    if (_rebuild_progress_frame) _rebuild_progress_frame->setVisible(true);
    if (_rebuild_progress_bar) _rebuild_progress_bar->setValue(percent);
    if (_rebuild_progress_label) {
        QString text = QStringLiteral("重建进度：") + QString::number(percent) + QStringLiteral("% (") +
                       QString::number(safe_current) + u'/' + QString::number(total_steps) + u')';
        if (!message.isEmpty()) text += QStringLiteral("  ") + message;
        _rebuild_progress_label->setText(text);
    }
    // Only a disabled button takes the percentage. An enabled one is not in a run, and its normal
    // caption must not be overwritten.
    if (ui && ui->rebuildBtn && !ui->rebuildBtn->isEnabled())
        ui->rebuildBtn->setText(QStringLiteral("重建中 ") + QString::number(percent) + u'%');
}

void NoticeWidget::_show_rebuild_progress(const QString& message) {
    _update_rebuild_progress(0, 100, message);
    if (_rebuild_progress_frame) _rebuild_progress_frame->setVisible(true);
}

// Resets the bar and the text as well as hiding the row, so the next run doesn't start with the
// last run's figures in view.
void NoticeWidget::_hide_rebuild_progress() {
    if (_rebuild_progress_bar) _rebuild_progress_bar->setValue(0);
    if (_rebuild_progress_label) _rebuild_progress_label->setText(QStringLiteral("重建进度：0%"));
    if (_rebuild_progress_frame) _rebuild_progress_frame->hide();
}

// Empties the table and the page's own record of it together. Rows, _conditions and the id map
// must agree, because live draw updates look up a row's condition through that map.
void NoticeWidget::_clear_table_for_rebuild() {
    QTableWidget* table = ui->TableWidget;
    const TableFill fill(table);
    table->setRowCount(0);
    _conditions.clear();
    _table_condition_by_id.clear();
    _total_condition_count = 0;
    _current_page = 1;
    _total_pages = 1;
    // Comes after the counters have been reset, with an empty list standing at page 1 of 1.
    _update_pagination_info();
    // The sort the user chose (and its arrow) stays: the rebuilt list comes back in it.
    kLog.info("清空表格用于重建");
}

void NoticeWidget::_insert_condition_to_table_top(const ConditionPtr& condition) {
    QTableWidget* table = ui->TableWidget;
    table->insertRow(0);
    // A condition without an id, or with id 0, gets a row but no entry in the map. The map is
    // keyed by id and not by row number, so pushing the other rows down by one doesn't upset it.
    if (condition->id.value_or(0) != 0) _table_condition_by_id[*condition->id] = condition;
    fill_row_(0, *condition);
}

// ================================================================== the run

void NoticeWidget::_on_rebuild_clicked() {
    try {
        // Taken before the dialog because the page can be destroyed during its modal loop.
        // Afterwards the token is tested first, and nothing of this is used if it says the page is
        // gone.
        const PageTasks::Alive alive = tasks_.alive();
        const std::optional<QString> key = _show_rebuild_confirm_dialog();
        if (!alive || !key) return;
        _set_rebuild_omission_range_key(*key);
        start(&NoticeWidget::rebuild_all_omission_data_async_, QStringLiteral("notice_rebuild"));
    } catch (const std::exception& e) {
        kLog.error("显示重建确认对话框失败: " + std::string(e.what()), true);
        _show_message(QStringLiteral("操作失败: ") + error_text(e), false);
    }
}

// The run itself. The button is disabled before the first progress update, since updates write on
// it only in that state, and the scope guard restores it and hides the row on each way out.
async_core::Task<> NoticeWidget::rebuild_all_omission_data_async_() {
    const PageTasks::Alive page_alive = tasks_.alive();
    ui->rebuildBtn->setEnabled(false);
    ui->rebuildBtn->setText(QStringLiteral("重建中 0%"));
    ScopeExit finished([this, page_alive] {
        if (!page_alive) return;
        ui->rebuildBtn->setEnabled(true);
        ui->rebuildBtn->setText(QStringLiteral("一键重建"));
        _hide_rebuild_progress();
    });
    try {
        _show_rebuild_progress(QStringLiteral("正在准备重建任务..."));
        // The member is read back and saved again, and the returned key then serves both the label
        // and the service call, so the text shown and the range used can't differ.
        const QString range_key = _set_rebuild_omission_range_key(_get_selected_rebuild_omission_range_key());
        const QString range_label = _get_range_label(range_key);
        _show_message(QStringLiteral("正在按") + range_label + QStringLiteral("重建遗漏数据，请稍候..."));
        _clear_table_for_rebuild();
        // The added-conditions callback counts up from zero, so the old figures are cleared first.
        _update_statistics(0, 0, 0, 0);

        QStringList game_codes;
        // Entries with an empty game code are left out; if none remain, the run ends before the
        // service is called.
        for (const GameEntry& game : game_data_service->get_available_games())
            if (!game.game_code.isEmpty()) game_codes << game.game_code;
        if (game_codes.isEmpty()) {
            _show_message(QStringLiteral("未获取到可用彩种列表"), false);
            co_return;
        }
        const PositionConfigs positions = position_service->get_all_positions();
        // Awaited through the page's task guard, while the two callbacks report from inside the
        // service. Each carries its own token, as the service may call it after the page has gone.
        const RebuildResult result = co_await tasks_.alive(omission_monitor_service->rebuild_all_omission_data(
            game_codes, positions, rebuild_progress_callback_(), rebuild_added_callback_(), range_key));
        show_rebuild_result_(result, range_label);
        // The list shows what the store holds now: the rebuilt conditions, or the old ones kept.
        co_await _apply_filters_async(true, false);
        if (result.success && _is_monitoring) co_await start_monitoring_async_();
        // Replaces the zeros and the running counts with the store's figures, including the error
        // and hit cards that the callback leaves at 0. After a failed rebuild this brings back the
        // figures of the conditions that were kept.
        co_await update_statistics_from_db_async_();
    } catch (const std::exception& e) {
        _update_rebuild_progress(100, 100, QStringLiteral("重建失败"));
        kLog.error("重建遗漏数据失败: " + std::string(e.what()), true);
        _show_message(QStringLiteral("重建失败: ") + error_text(e), false);
    }
}

// The log line is written before the token is tested, as it uses nothing of the page. The timer
// has this as its context, so an update still queued when the page is destroyed is dropped.
ProgressCallback NoticeWidget::rebuild_progress_callback_() {
    return [this, alive = tasks_.alive()](int current, int total, const QString& message) {
        kLog.info("重建进度: " + QString::number(current) + "/" + QString::number(total) + " - " + message);
        if (!alive) return;
        // Reaches the row from the event loop, once the service next yields.
        QTimer::singleShot(0, this,
                           [this, current, total, message] { _update_rebuild_progress(current, total, message); });
    };
}

ConditionAddedCallback NoticeWidget::rebuild_added_callback_() {
    // The conditions added so far and the active ones among them.
    auto added_counts = std::make_shared<std::pair<int, int>>(0, 0);
    // The counts live behind a shared pointer, so they last from one call to the next and are
    // shared by copies of the callback. Batches of 3 with 2 active and 5 with 4 active show 3 and
    // 2, then 8 and 6.
    return [this, alive = tasks_.alive(), added_counts](const ConditionList& conditions) {
        if (!alive) return;
        auto& [total, active] = *added_counts;
        total += static_cast<int>(conditions.size());
        for (const ConditionPtr& c : conditions) active += c->is_active ? 1 : 0;
        _update_statistics(total, active, 0, 0);
    };
}

// Reports an outcome that came back as a result, not as an exception. The final text sits in the
// progress row while the list and cards are read again, and goes when the run's scope guard hides
// the row.
void NoticeWidget::show_rebuild_result_(const RebuildResult& result, const QString& range_label) {
    // The line says which conditions the store holds now: the old ones, or the rebuilt ones.
    if (!result.success) {
        // A failure that brings no error texts still gets a reason in the message, "未知错误"; several
        // texts are joined with commas.
        const QString error =
            result.errors.isEmpty() ? QStringLiteral("未知错误") : result.errors.join(QStringLiteral(", "));
        _update_rebuild_progress(100, 100, QStringLiteral("重建失败"));
        _show_message(QStringLiteral("重建失败，已保留原有遗漏监听条件: ") + error, false);
        kLog.error("遗漏数据重建失败: " + error);
        return;
    }
    _update_rebuild_progress(100, 100, QStringLiteral("遗漏数据重建完成"));
    _show_message(QStringLiteral("遗漏数据重建完成（") + range_label +
                  QStringLiteral("）！已写入重建的遗漏监听条件: 删除") + QString::number(result.deleted_count) +
                  QStringLiteral("条，新增") + QString::number(result.added_count) + QStringLiteral("条"));
    kLog.info("遗漏数据重建完成: " + dict_text(result.to_dict()));
}
