// The bet numbers box (its live count, paste, emptying) and discarding the
// results of the last run.

#include "src/presentation/ui/views/history_verify_widget/history_verify_widget.h"

#include "ui_history_verify_widget.h"

#include <QApplication>
#include <QClipboard>

// Ties the bets box and its count label to the parser that the run itself uses, so the count
// matches the number of bets a run would check. Pasting and emptying change only the text and then
// report success. Discarding the results leaves the bets as they are and resets the state that the
// table, the pagination and the statistics are drawn from.
void HistoryVerifyWidget::_update_number_count() {
    const QStringList bets = HistoryVerifyService::parse_verify_numbers(ui->TextEdit->toPlainText());
    ui->CaptionLabel_5->setText(QStringLiteral("共") + QString::number(bets.size()) + QStringLiteral("注号码"));
}

void HistoryVerifyWidget::_on_paste_clicked() {
    const QString text = QApplication::clipboard()->text();
    if (text.isEmpty()) return;
    ui->TextEdit->setPlainText(text);
    show_bar(this, InfoBar::Kind::Success, QStringLiteral("成功"), QStringLiteral("已粘贴剪贴板内容"));
}

void HistoryVerifyWidget::_on_clean_numbers_clicked() {
    ui->TextEdit->clear();
    show_bar(this, InfoBar::Kind::Success, QStringLiteral("成功"), QStringLiteral("已清空号码"));
}

void HistoryVerifyWidget::_on_clear_clicked() {
    current_results.clear();
    // This also empties the stored path, so later page reads turn to the cleared list.
    _cleanup_result_file();
    current_position_indexes_.clear();
    current_total_count = 0;
    current_page = 1;
    // Set by hand because _update_table, which normally works it out, is not called here; page 1
    // of 1 disables all four page buttons.
    total_pages = 1;
    ui->totalPeriodsValue->setText(QStringLiteral("0"));
    ui->winPeriodsValue->setText(QStringLiteral("0"));
    ui->winRateValue->setText(QStringLiteral("0%"));
    ui->maxMissValue->setText(QStringLiteral("0"));
    ui->maxWinValue->setText(QStringLiteral("0"));
    ui->ResultTableWidget->setRowCount(0);
    _update_pagination();
    show_bar(this, InfoBar::Kind::Success, QStringLiteral("已清空"), QStringLiteral("已清空验证结果"));
}
