// Export of every result of the last run as a CSV file of the user's choice,
// streamed from the results file row by row and moved into place only when
// complete.

#include "src/presentation/ui/views/history_verify_widget/history_verify_widget.h"

#include "src/application/history_verify/history_verify_service.h"
#include "src/application/history_verify/verify_results_reader.h"
#include "src/core/logger_manager.h"
#include "src/core/utils/clock.h"
#include "src/infrastructure/async_core/async_coordinator.h"
#include "ui_history_verify_widget.h"

#include <QFile>
#include <QSaveFile>

#include <stdexcept>

namespace {
const Logger kLog = get_logger("src.presentation.ui.views.history_verify_widget");

// Rows are collected into chunks of about this size before they are written.
constexpr qsizetype kWriteChunk = 256 * 1024;

// Appends one CSV field, quoted only when it holds a comma, a quote or a line break; inner quotes
// are doubled, so a"b,c becomes "a""b,c". Scanning bytes works because UTF-8 never uses ASCII
// bytes inside a longer character.
void append_field(QByteArray& out, const QString& field) {
    const QByteArray utf8 = field.toUtf8();
    const bool quote = utf8.contains(',') || utf8.contains('"') || utf8.contains('\n') || utf8.contains('\r');
    if (!quote) {
        out.append(utf8);
        return;
    }
    out.append('"');
    for (char c : utf8) {
        if (c == '"') out.append('"');
        out.append(c);
    }
    out.append('"');
}

// The comma goes before each field but the first, so an empty field still keeps its column.
void append_row(QByteArray& out, std::initializer_list<QString> fields) {
    bool first = true;
    for (const QString& field : fields) {
        if (!first) out.append(',');
        first = false;
        append_field(out, field);
    }
    out.append("\r\n");
}

// A short write and the -1 of a failed one both differ from the size. The throw takes write_export
// past its commit().
void write_all(QSaveFile& file, const QByteArray& bytes) {
    if (file.write(bytes) != bytes.size()) throw std::runtime_error(file.errorString().toStdString());
}
}  // namespace

// Gives a function that yields one result per call and nullopt at the end. The position sits
// behind a shared_ptr, so copies of the function advance together: the rows can be walked once,
// and a second export needs a new call.
std::function<std::optional<VerifyResult>()> HistoryVerifyWidget::_iter_all_results_for_export() const {
    if (!current_results_file.isEmpty()) {
        std::shared_ptr<VerifyResultsReader> reader = _read_result_file_range(0, current_total_count);
        return [reader] { return reader->next(); };
    }
    // The rows are copied, as the page may replace its own while the worker still reads.
    auto rows = std::make_shared<std::vector<VerifyResult>>(current_results);
    auto at = std::make_shared<size_t>(0);
    return [rows, at]() -> std::optional<VerifyResult> {
        if (*at >= rows->size()) return std::nullopt;
        return (*rows)[(*at)++];
    };
}

namespace {

// What write_export reports back. After a failure the count may be above zero, so success is read
// from the error alone.
struct ExportOutcome {
    int count = 0;
    QString error;  // empty when the file is in place
};

// Writes the CSV off the GUI thread: beside the target, moved into place at
// the end, so a failed export leaves no half file.
ExportOutcome write_export(const QString& file_path, const std::function<std::optional<VerifyResult>()>& next,
                           const std::vector<int>& indexes) {
    ExportOutcome out;
    try {
        QSaveFile file(file_path);
        // Unbuffered: a buffered tail that a full disk refuses still lets commit() report success (Qt 6.4).
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            throw std::runtime_error(file.errorString().toStdString());
        // The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding of the
        // Chinese text.
        QByteArray chunk("\xEF\xBB\xBF");
        // The seven headings stand in the order of the fields appended for each row below; a
        // column must change in both places.
        append_row(chunk, {QStringLiteral("期号"), QStringLiteral("开奖号码"), QStringLiteral("位置号码"),
                           QStringLiteral("是否中奖"), QStringLiteral("连续未中"), QStringLiteral("连续中奖"),
                           QStringLiteral("中奖号码")});
        while (std::optional<VerifyResult> row = next()) {
            append_row(chunk, {row->period, row->numbers,
                               HistoryVerifyService::_extract_position_numbers(QStringView(row->numbers), indexes),
                               row->is_hit ? QStringLiteral("中奖") : QStringLiteral("未中"),
                               QString::number(row->consecutive_miss), QString::number(row->consecutive_hit),
                               row->hit_numbers.join(u',')});
            ++out.count;
            // Checked after a whole row, so a chunk can pass the limit by part of one row and
            // memory stays bounded however many results there are.
            if (chunk.size() >= kWriteChunk) {
                write_all(file, chunk);
                chunk.clear();
            }
        }
        // The rest below the limit, or the header alone when there were no rows.
        write_all(file, chunk);
        if (!file.commit()) throw std::runtime_error(file.errorString().toStdString());
    } catch (const std::exception& e) {
        // The throw has already destroyed the uncommitted QSaveFile, which discards its temporary
        // file and leaves an existing target as it was.
        out.error = QString::fromStdString(e.what());
    }
    return out;
}

}  // namespace

void HistoryVerifyWidget::_on_export_clicked() {
    if (current_results.empty() && current_results_file.isEmpty()) {
        show_bar(this, InfoBar::Kind::Warning, QStringLiteral("提示"), QStringLiteral("没有可导出的数据"));
        return;
    }
    if (export_task_.valid() && !export_task_.done()) return;  // the button is disabled meanwhile
    try {
        // Checked before the dialog, so the user isn't asked for a name when there is nothing left
        // to read.
        if (!current_results_file.isEmpty() && !QFile::exists(current_results_file))
            throw std::runtime_error("验证结果文件已不存在，请重新验证");
        const QString default_name = QStringLiteral("历史验证结果_") +
                                     app_clock::now().toString(QStringLiteral("yyyyMMdd_HHmmss")) +
                                     QStringLiteral(".csv");
        const QString file_path = ask_save_path(this, QStringLiteral("导出验证结果"), default_name,
                                                QStringLiteral("CSV文件 (*.csv);;所有文件 (*.*)"));
        // An empty path means the dialog was cancelled; the button has not been touched yet.
        if (file_path.isEmpty()) return;
        // What the rows need is taken now: the worker touches no widget.
        auto next = _iter_all_results_for_export();
        // Held position indexes come first; the combo box is read only when there are none, since
        // its selection may have changed since the results were made.
        std::vector<int> indexes = current_position_indexes_.empty()
                                       ? service->position_indexes(ui->ComboBoxPosition->currentText())
                                       : current_position_indexes_;
        const QString idle_text = ui->exportBtn->text();
        ui->exportBtn->setEnabled(false);
        ui->exportBtn->setText(QStringLiteral("导出中..."));
        export_task_ = tasks_.start(
            [this, file_path, idle_text, next = std::move(next), indexes = std::move(indexes)]() -> async_core::Task<> {
                // Captures values and not the page, so the thread works on its own path and
                // indexes.
                auto write = [file_path, next, indexes] { return write_export(file_path, next, indexes); };
                // Assigned in two statements: a co_await inside ?: loses its temporary with GCC 12.
                ExportOutcome outcome;
                // Without a coordinator the file is written right here, and the window waits for
                // it.
                if (async_coordinator)
                    outcome = co_await tasks_.alive(async_coordinator->run_in_thread(write));
                else
                    outcome = write();
                // write_export turns its exceptions into an error text, so a failed write also
                // gets here and the button comes back.
                ui->exportBtn->setEnabled(true);
                ui->exportBtn->setText(idle_text);
                finish_export_(file_path, outcome.count, outcome.error);
            },
            QStringLiteral("history_verify_export"), /*soon=*/true);
    } catch (const std::exception& e) {
        // Failures before the task runs, such as a missing results file. The empty path does no
        // harm: the error branch never uses it.
        finish_export_(QString(), 0, QString::fromStdString(e.what()));
    }
}

// Both outcomes of an export end here, and an empty error is the only sign of success.
void HistoryVerifyWidget::finish_export_(const QString& file_path, int exported_count, const QString& error) {
    if (!error.isEmpty()) {
        kLog.error("导出失败: " + error);
        show_bar(this, InfoBar::Kind::Error, QStringLiteral("导出失败"), QStringLiteral("导出过程发生错误: ") + error);
        return;
    }
    show_bar(this, InfoBar::Kind::Success, QStringLiteral("导出成功"),
             QStringLiteral("已导出 ") + QString::number(exported_count) + QStringLiteral(" 条记录到 ") +
                 InfoBar::elidePath(file_path),
             3000)
        ->setToolTip(file_path);
    kLog.info("导出验证结果成功: " + file_path + ", 记录数: " + QString::number(exported_count));
}
