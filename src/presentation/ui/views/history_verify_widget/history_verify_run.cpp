// The verification run: input checks, the service run with its progress on
// the verify button, installing the results, and the life of the results
// file (it holds the user's bets, so the page removes it as soon as it is no
// longer shown).

#include "src/presentation/ui/views/history_verify_widget/history_verify_widget.h"

#include "src/core/logger_manager.h"
#include "src/core/utils/py_compat.h"
#include "src/infrastructure/async_core/async_coordinator.h"
#include "src/infrastructure/database/repositories/stats_repository.h"
#include "ui_history_verify_widget.h"

#include <QFile>

namespace {
const Logger kLog = get_logger("src.presentation.ui.views.history_verify_widget");

const QString kMaxPeriods = QStringLiteral("最大期数");

// The period count a period text asks for: none for every stored draw, or
// the reason it is no valid count.
struct PeriodChoice {
    std::optional<int> count;
    QString error;
};

PeriodChoice read_period_text(const QString& period_text) {
    if (period_text == kMaxPeriods) return {};
    QString digits = period_text;
    digits.remove(u'期');
    const std::optional<int64_t> value = py_int(ConfigValue(digits.toStdString()));
    if (!value) return {std::nullopt, QStringLiteral("无法识别为整数: ") + period_text};
    if (*value <= 0) return {std::nullopt, QStringLiteral("期数必须大于0")};
    if (*value > std::numeric_limits<int>::max()) return {std::nullopt, QStringLiteral("期数过大: ") + period_text};
    return {static_cast<int>(*value), {}};
}
}  // namespace

void HistoryVerifyWidget::_on_verify_clicked() {
    verify_task_ = tasks_.start([this] { return verify_run_(); }, QStringLiteral("history_verify_run"), /*soon=*/true);
}

async_core::Task<> HistoryVerifyWidget::verify_run_() {
    // The page may go while the service works: everything after the wait checks it first.
    const PageTasks::Alive alive = tasks_.alive();
    if (_is_verifying) {
        show_bar(this, InfoBar::Kind::Warning, QStringLiteral("提示"), QStringLiteral("正在验证中，请稍候..."));
        co_return;
    }
    const QString game_name = ui->ComboBoxLottery->currentText();
    const QString position = ui->ComboBoxPosition->currentText();
    const QString period_text = ui->EditableComboBoxNumber->currentText();
    const QString numbers_text = ui->TextEdit->toPlainText();

    if (py_strip(numbers_text).isEmpty()) {
        show_bar(this, InfoBar::Kind::Warning, QStringLiteral("提示"), QStringLiteral("请输入验证号码"));
        co_return;
    }
    const PeriodChoice period = read_period_text(period_text);
    if (!period.error.isEmpty()) {
        show_bar(this, InfoBar::Kind::Warning, QStringLiteral("提示"), QStringLiteral("验证期数无效: ") + period.error);
        co_return;
    }
    if (!period.count) kLog.info("使用最大期数进行验证");
    const QStringList bets = HistoryVerifyService::parse_verify_numbers(numbers_text);
    if (bets.isEmpty()) {
        show_bar(this, InfoBar::Kind::Warning, QStringLiteral("提示"), QStringLiteral("未解析到有效号码"));
        co_return;
    }
    const auto code = game_code_map.find(game_name);
    if (code == game_code_map.end() || code->second.isEmpty()) {
        show_bar(this, InfoBar::Kind::Warning, QStringLiteral("提示"), QStringLiteral("未找到游戏代码: ") + game_name);
        co_return;
    }
    const QString game_code = code->second;

    _is_verifying = true;
    // A focused button that is disabled hands the focus on, and the scroll host
    // then scrolls to the next focus widget (the result list): the statistics
    // cards that carry the result would leave the view. The page holds the
    // focus while the run goes.
    if (ui->verifyBtn->window()->focusWidget() == ui->verifyBtn) setFocus(Qt::OtherFocusReason);
    ui->verifyBtn->setEnabled(false);
    ui->verifyBtn->setText(QStringLiteral("验证中..."));

    _cleanup_result_file();
    current_results.clear();
    current_total_count = 0;
    current_position_indexes_.clear();

    const QString period_label = period.count ? QString::number(*period.count) + QStringLiteral(" 期") : kMaxPeriods;
    show_bar(this, InfoBar::Kind::Info, QStringLiteral("开始验证"),
             QStringLiteral("正在验证 ") + QString::number(bets.size()) + QStringLiteral(" 注号码，共 ") +
                 period_label + QStringLiteral("..."),
             2000);
    kLog.info("开始历史验证: 游戏=" + game_code + ", 位置=" + position + ", 号码数=" + QString::number(bets.size()) +
              ", 期数=" + (period.count ? QString::number(*period.count) : kMaxPeriods));

    VerifyOptions options;
    options.progress_callback = [this, alive](int current, int total, const QString& message) {
        if (alive) _on_verify_progress(current, total, message);
    };
    options.keep_all_results = false;
    options.result_page_size = page_size;

    // Held here so the service outlives a page that goes during the run.
    const std::shared_ptr<HistoryVerifyService> verifier = service;
    std::optional<VerifyRunResult> result;
    try {
        result = co_await verifier->verify_numbers(game_code, position, bets, period.count, std::move(options));
    } catch (const async_core::TaskCancelled&) {
        if (alive) leave_verifying_state_();
        throw;
    } catch (const std::exception& e) {
        if (alive) {
            kLog.exception("验证过程异常: " + std::string(e.what()));
            show_bar(this, InfoBar::Kind::Error, QStringLiteral("验证异常"),
                     QStringLiteral("验证过程发生错误: ") + QString::fromStdString(e.what()));
            leave_verifying_state_();
        }
        co_return;
    }
    if (!alive) {
        // Nobody will show these results: the file with the bets goes now.
        if (result && !result->results_file.isEmpty()) QFile::remove(result->results_file);
        co_return;
    }

    if (!result->success) {
        const QString error = result->error.value_or(QStringLiteral("未知错误"));
        show_bar(this, InfoBar::Kind::Error, QStringLiteral("验证失败"), error);
        kLog.error("验证失败: " + error);
        leave_verifying_state_();
        co_return;
    }

    try {
        current_results = result->results;
        current_results_file = result->results_file;
        current_results_index_ = current_results_file.isEmpty()
                                     ? nullptr
                                     : std::make_shared<const VerifyResultsIndex>(result->results_index);
        current_position_indexes_ = result->position_indexes;
        current_total_count = result->total_periods;
        current_page = 1;
        _update_statistics(*result);
        _update_table();
        const QString rate = QString::number(result->win_rate, 'f', 2) + QStringLiteral("%");
        show_bar(this, InfoBar::Kind::Success, QStringLiteral("验证完成"),
                 QStringLiteral("验证了 ") + QString::number(result->total_periods) + QStringLiteral(" 期，中奖 ") +
                     QString::number(result->win_periods) + QStringLiteral(" 期，中奖率 ") + rate,
                 3000);
        kLog.info("验证完成: 总期数=" + QString::number(result->total_periods) +
                  ", 中奖=" + QString::number(result->win_periods) + ", 中奖率=" + rate);
        record_verification_(game_code, position, bets, *result);
    } catch (const std::exception& e) {
        kLog.exception("验证过程异常: " + std::string(e.what()));
        show_bar(this, InfoBar::Kind::Error, QStringLiteral("验证异常"),
                 QStringLiteral("验证过程发生错误: ") + QString::fromStdString(e.what()));
    }
    leave_verifying_state_();
}

void HistoryVerifyWidget::leave_verifying_state_() {
    _is_verifying = false;
    ui->verifyBtn->setEnabled(true);
    ui->verifyBtn->setText(QStringLiteral("开始验证"));
}

void HistoryVerifyWidget::_on_verify_progress(int current, int total, const QString& message) {
    try {
        const int percent = static_cast<int>(static_cast<double>(current) / std::max(total, 1) * 100);
        ui->verifyBtn->setText(QStringLiteral("验证中 ") + QString::number(percent) + QStringLiteral("%"));
        if (!message.isEmpty()) kLog.debug(message);
    } catch (const std::exception&) {
        // Progress is decoration: the run goes on whatever happens here.
    }
}

void HistoryVerifyWidget::_cleanup_result_file() {
    if (current_results_file.isEmpty()) return;
    const QString path = current_results_file;
    current_results_file.clear();
    current_results_index_.reset();
    QFile file(path);
    if (file.exists() && !file.remove()) kLog.warning("清理历史验证临时结果失败: " + file.errorString());
}

void HistoryVerifyWidget::record_verification_(const QString& game_code, const QString& position,
                                               const QStringList& bets, const VerifyRunResult& result) {
    if (!stats_repository_) return;
    // The review charts read a recorded win rate as a fraction of one.
    const double win_rate =
        result.total_periods > 0 ? static_cast<double>(result.win_periods) / result.total_periods : 0;
    auto record = [repo = stats_repository_, game_code, position, numbers = bets.join(u','),
                   total = result.total_periods, wins = result.win_periods, win_rate,
                   miss = result.max_consecutive_miss, hit = result.max_consecutive_hit]() -> async_core::Task<> {
        co_await repo->record_history_verify(game_code, position, numbers, total, wins, win_rate, miss, hit);
    };
    // Not the page's: the record is stored also when the page goes meanwhile, and
    // shutting down cancels and awaits it through the coordinator.
    if (async_coordinator)
        async_coordinator->create_task(std::move(record));
    else
        async_core::start_soon(std::move(record));
}
