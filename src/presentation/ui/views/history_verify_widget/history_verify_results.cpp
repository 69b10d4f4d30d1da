// The result table (one page at a time, read from the run's results file),
// the pagination row and the five statistics.

#include "src/presentation/ui/views/history_verify_widget/history_verify_widget.h"

#include "src/application/history_verify/verify_results_reader.h"
#include "src/core/logger_manager.h"
#include "src/core/utils/py_compat.h"
#include "src/presentation/ui/views/page_tasks.h"
#include "src/presentation/ui/views/table_fill.h"
#include "ui_history_verify_widget.h"

#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidgetItem>

namespace {
// Turns the state left by a run into what the user sees. A page change sets current_page and calls
// show_page_, which has _update_table work out the page count, fetch the rows of that page, fill
// the table and refresh the pagination. Rows come from the results file when a path is set and
// otherwise from current_results. The statistics are written separately, from the run's result,
// and paging does not touch them.
const Logger kLog = get_logger("src.presentation.ui.views.history_verify_widget");

// The same green as kHit at twice the opacity, so a long run of hits stands out from single ones.
const QColor kLongHitRun(16, 185, 129, 100);
const QColor kHit(16, 185, 129, 50);
const QColor kMiss(239, 68, 68, 50);

QString page_text(const QString& page, const QString& pages) {
    return QStringLiteral("第 ") + page + QStringLiteral(" / ") + pages + QStringLiteral(" 页");
}
}  // namespace

QString HistoryVerifyWidget::position_digits_(const QString& numbers) const {
    // The digits of the position the shown run used, whatever the position box shows now.
    if (!current_position_indexes_.empty())
        return HistoryVerifyService::_extract_position_numbers(QStringView(numbers), current_position_indexes_);
    // With no stored indexes, the position named in the box at this moment decides.
    return service->_extract_position_numbers(numbers, ui->ComboBoxPosition->currentText());
}

// The win rate arrives as a percentage and only gets two decimals here: 12.5 is shown as 12.50%.
// The rate that record_verification_ stores is worked out separately, as a fraction.
void HistoryVerifyWidget::_update_statistics(const VerifyRunResult& result) {
    ui->totalPeriodsValue->setText(QString::number(result.total_periods));
    ui->winPeriodsValue->setText(QString::number(result.win_periods));
    ui->winRateValue->setText(QString::number(result.win_rate, 'f', 2) + QStringLiteral("%"));
    ui->maxMissValue->setText(QString::number(result.max_consecutive_miss));
    ui->maxWinValue->setText(QString::number(result.max_consecutive_hit));
}

std::unique_ptr<VerifyResultsReader> HistoryVerifyWidget::_read_result_file_range(qint64 start_idx,
                                                                                  qint64 end_idx) const {
    // The end index is the first row after the page, as in the in-memory loop below. The reader
    // shares the index built when the results were installed, so turning a page does not build it
    // again.
    return std::make_unique<VerifyResultsReader>(current_results_file, start_idx, end_idx, current_results_index_);
}

// Rows of current_page, read from the file if there is one. With 45 results and 20 per page, page
// 3 starts at 40 and its end of 60 is cut to 45, so it yields five rows. A failed read is left to
// the caller to catch.
std::vector<VerifyResult> HistoryVerifyWidget::_get_current_page_results() {
    const qint64 total = current_total_count != 0 ? current_total_count : static_cast<qint64>(current_results.size());
    // Widened before multiplying: page_size may be as large as an int allows, and the product
    // would overflow one.
    const qint64 start = static_cast<qint64>(current_page - 1) * page_size;
    const qint64 end = std::min(start + page_size, total);
    if (!current_results_file.isEmpty()) return _read_result_file_range(start, end)->read_all();
    std::vector<VerifyResult> page;
    // Bounded by the list as well as by the total, since current_total_count is set on its own and
    // need not equal the list's size.
    for (qint64 i = std::max<qint64>(start, 0); i < end && i < static_cast<qint64>(current_results.size()); ++i)
        page.push_back(current_results[static_cast<size_t>(i)]);
    return page;
}

// Redraws the current page from the stored state. current_page must be set beforehand, because it
// is used here but not adjusted. Exceptions pass through: show_page_ and verify_run_ each report
// them in their own way.
void HistoryVerifyWidget::_update_table() {
    QTableWidget* table = ui->ResultTableWidget;
    const qint64 total = current_total_count != 0 ? current_total_count : static_cast<qint64>(current_results.size());
    // Rounds up and never goes below one: 45 results at 20 per page give (45 + 19) / 20 = 3 pages,
    // and no results still give page 1 of 1.
    total_pages = static_cast<int>(std::max<qint64>(1, (total + page_size - 1) / page_size));
    // Read before the table is touched, so a read that throws leaves the old rows on show.
    const std::vector<VerifyResult> rows = _get_current_page_results();

    {
        // Lives only as long as this block, so it has ended before the row header is measured
        // below.
        const TableFill fill(table);
        table->setRowCount(static_cast<int>(rows.size()));
        for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
            const VerifyResult& row = rows[static_cast<size_t>(r)];
            table->setItem(r, 0, new QTableWidgetItem(row.period));
            table->setItem(r, 1, new QTableWidgetItem(row.numbers));
            table->setItem(r, 2, new QTableWidgetItem(position_digits_(row.numbers)));
            auto* hit = new QTableWidgetItem(row.is_hit ? QStringLiteral("✓ 中奖") : QStringLiteral("✗ 未中"));
            // A miss is decided first, whatever the counters say. A hit that is the fourth in a
            // row gets the light green, the fifth and later ones the strong green.
            hit->setBackground(!row.is_hit ? kMiss : row.consecutive_hit >= 5 ? kLongHitRun : kHit);
            table->setItem(r, 3, hit);
            table->setItem(r, 4, new QTableWidgetItem(QString::number(row.consecutive_miss)));
            table->setItem(r, 5, new QTableWidgetItem(QString::number(row.consecutive_hit)));
        }
    }
    // The row numbers keep the width of the run's fullest page (its first is
    // shown first), so a short last page does not move the columns.
    QHeaderView* numbers = table->verticalHeader();
    // The row count of the fullest page: 45 results at 20 per page give 20, while 12 results give
    // 12.
    const qint64 most_rows = std::min<qint64>(page_size, total);
    if (most_rows != row_numbers_for_) {
        // A new fullest page drops the old minimum, so the header can also become narrower. While
        // the count stays the same, the minimum below can only grow.
        row_numbers_for_ = most_rows;
        numbers->setMinimumWidth(0);
    }
    numbers->setMinimumWidth(std::max(numbers->minimumWidth(), numbers->sizeHint().width()));
    _update_pagination();
}

void HistoryVerifyWidget::_update_pagination() {
    // The label is as wide as the run's widest page number, so the buttons
    // beside it stay put from page 9 to page 10.
    QLabel* label = ui->pageInfoLabel;
    // Applies the style first; otherwise the metrics could come from a font the label will not be
    // drawn with.
    label->ensurePolished();
    const QFontMetrics metrics = label->fontMetrics();
    // Digits need not be equally wide in a proportional font, so the widest one is looked up
    // instead of assumed.
    QChar widest = u'0';
    for (char16_t digit = u'1'; digit <= u'9'; ++digit)
        if (metrics.horizontalAdvance(QChar(digit)) > metrics.horizontalAdvance(widest)) widest = QChar(digit);
    // As many widest digits as the page count has: with 120 pages both numbers are measured at
    // three digits. The label briefly takes this text for its size hint, then gets the real one.
    const QString room(QString::number(total_pages).size(), widest);
    label->setText(page_text(room, room));
    label->setMinimumWidth(label->sizeHint().width());
    label->setText(page_text(QString::number(current_page), QString::number(total_pages)));
    ui->firstPageBtn->setEnabled(current_page > 1);
    ui->prevPageBtn->setEnabled(current_page > 1);
    ui->nextPageBtn->setEnabled(current_page < total_pages);
    ui->lastPageBtn->setEnabled(current_page < total_pages);
}

// The way every page change reaches the table. A failed read is logged and shown instead of
// leaving the handler, and it returns early so that only one message appears.
void HistoryVerifyWidget::show_page_() {
    try {
        _update_table();
    } catch (const std::exception& e) {
        kLog.exception("读取验证结果失败: " + std::string(e.what()));
        show_bar(this, InfoBar::Kind::Error, QStringLiteral("读取失败"),
                 QStringLiteral("读取验证结果失败: ") + QString::fromStdString(e.what()), 3000);
        return;
    }
    // Checked apart from the exceptions, so a file that has vanished is reported even if reading
    // it raised none.
    if (!current_results_file.isEmpty() && !QFile::exists(current_results_file))
        show_bar(this, InfoBar::Kind::Error, QStringLiteral("读取失败"),
                 QStringLiteral("验证结果文件已不存在，请重新验证"), 3000);
}

void HistoryVerifyWidget::_on_first_page() {
    current_page = 1;
    show_page_();
}

void HistoryVerifyWidget::_on_prev_page() {
    if (current_page <= 1) return;
    --current_page;
    show_page_();
}

void HistoryVerifyWidget::_on_next_page() {
    if (current_page >= total_pages) return;
    ++current_page;
    show_page_();
}

void HistoryVerifyWidget::_on_last_page() {
    // Uses the count from the last time the table was filled or cleared.
    current_page = total_pages;
    show_page_();
}

void HistoryVerifyWidget::_on_page_size_changed(const QString& text) {
    const std::optional<int64_t> value = py_int(ConfigValue(text.toStdString()));
    // No number, or none a page can hold (0 would divide by zero): the page stays as it is.
    if (!value || *value < 1 || *value > std::numeric_limits<int>::max()) return;
    page_size = static_cast<int>(*value);
    // The same page number would cover other rows under the new size, or lie past the end, so
    // paging starts over.
    current_page = 1;
    show_page_();
}
