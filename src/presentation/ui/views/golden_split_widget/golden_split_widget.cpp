#include "src/presentation/ui/views/golden_split_widget/golden_split_widget.h"

#include "src/core/logger_manager.h"
#include "src/infrastructure/async_core/async_coordinator.h"
#include "src/infrastructure/database/repositories/stats_repository.h"
#include "src/infrastructure/di/container.h"
#include "src/presentation/ui/views/golden_split_widget/split_worker_thread.h"
#include "ui_golden_split_widget.h"

#include <algorithm>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>

namespace {
const Logger kLog = get_logger("src.presentation.ui.views.golden_split_widget");
// How long the typing must pause before a large pool is parsed.
constexpr std::chrono::milliseconds kParsePause{400};

const QString kSplitIdle = QStringLiteral("开始分割");
const QString kSplitBusy = QStringLiteral("分割中...");
// How a batch split is filed in the usage statistics beside the single split types.
const QString kBatchSplitType = QStringLiteral("批量分割");
}  // namespace

GoldenSplitWidget::GoldenSplitWidget(DIContainer& container, QWidget* parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::GoldenSectionWidget>()),
      service(std::make_shared<GoldenSplitService>()) {
    setObjectName(QStringLiteral("GoldenSplitWidget"));
    if (container.has("stats_repository")) stats_repository_ = container.get<StatsRepository>("stats_repository");
    if (container.has("async_coordinator")) coordinator_ = container.get<AsyncCoordinator>("async_coordinator");
    ui->setupUi(this);
    _init_ui();
    _connect_signals();
    kLog.info("黄金分割Widget初始化完成");
}

GoldenSplitWidget::~GoldenSplitWidget() {
    // A split takes milliseconds: waiting is cheap, and the thread never outlives its page.
    if (worker_thread) worker_thread->wait();
}

void GoldenSplitWidget::_init_ui() {
    // Widths below are measured in the fonts the page's sheets give.
    ensurePolished();
    ui->splitTypeComboBox->clear();
    ui->splitTypeComboBox->addItems(GoldenSplitService::SPLIT_TYPES);
    ui->splitTypeComboBox->setCurrentIndex(0);
    ui->sampleResultCard->hide();
    _add_three_star_preset_button();
    _configure_input_action_row();
    ui->openSaveDirBtn->setEnabled(false);
    _update_count_label();
    // The counts of a split lengthen the statistics line. It takes the header's
    // spare width (a wrapped label beside an expanding gap would keep its
    // wrapped size hint, two lines with room to spare) and wraps only where
    // the panel is too narrow for one line, into two at most.
    ui->resultStatsLabel->setWordWrap(true);
    ui->resultStatsLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    ui->resultHeaderSpacer->changeSize(0, 20, QSizePolicy::Fixed, QSizePolicy::Minimum);
    _update_result_stats();
    // The input side keeps one width, the one its content asks for within the
    // form's limits: the results beside it (none, a batch, one split) ask for
    // widths of their own and would push its edge and buttons to and fro.
    ui->leftPanel->setFixedWidth(
        std::clamp(ui->leftPanel->sizeHint().width(), ui->leftPanel->minimumWidth(), ui->leftPanel->maximumWidth()));
}

void GoldenSplitWidget::_connect_signals() {
    parse_timer_ = new QTimer(this);
    parse_timer_->setSingleShot(true);
    parse_timer_->setInterval(kParsePause);
    connect(parse_timer_, &QTimer::timeout, this, &GoldenSplitWidget::_on_input_changed);
    connect(ui->inputTextEdit, &QPlainTextEdit::textChanged, this, &GoldenSplitWidget::on_text_edited_);
    connect(ui->pasteBtn, &QPushButton::clicked, this, &GoldenSplitWidget::_on_paste_clicked);
    connect(ui->clearBtn, &QPushButton::clicked, this, &GoldenSplitWidget::_on_clear_clicked);
    connect(ui->splitBtn, &QPushButton::clicked, this, &GoldenSplitWidget::_on_split_clicked);
    connect(ui->verifyBtn, &QPushButton::clicked, this, &GoldenSplitWidget::_on_verify_clicked);
    connect(ui->copyAllBtn, &QPushButton::clicked, this, &GoldenSplitWidget::_on_copy_all_clicked);
    connect(ui->openSaveDirBtn, &QPushButton::clicked, this, &GoldenSplitWidget::_on_open_save_dir_clicked);
    connect(three_star_preset_btn, &QPushButton::clicked, this, &GoldenSplitWidget::_on_three_star_preset_clicked);
    // Pasting into the editor itself (keys, its menu) takes the same road as the button.
    ui->inputTextEdit->installEventFilter(this);
    ui->inputTextEdit->viewport()->installEventFilter(this);
}

// ------------------------------------------------------------------ the split

void GoldenSplitWidget::_on_split_clicked() {
    if ((worker_thread && worker_thread->isRunning()) || split_when_parsed_) {
        kLog.warning("分割线程正在运行，忽略重复点击");
        return;
    }
    // The pool of the text as it stands now: a parse still pending after the
    // typing runs now; one on the thread pool is awaited, the button busy.
    if (parsed_generation_ != text_generation_) {
        if (!parsing() || parse_timer_->isActive()) _on_input_changed();
        if (parsed_generation_ != text_generation_) {
            split_when_parsed_ = true;
            _set_split_button_state(false, kSplitBusy);
            return;
        }
    }
    if (!parse_error_.isEmpty()) {
        show_bar(this, InfoBar::Kind::Error, QStringLiteral("大底错误"),
                 parse_error_ + QStringLiteral("，请检查后再试"), 3000);
        return;
    }
    if (current_numbers.empty()) {
        show_bar(this, InfoBar::Kind::Warning, QStringLiteral("提示"), QStringLiteral("请先输入号码"));
        return;
    }

    _set_split_button_state(false, kSplitBusy);
    // Paint the busy button before the work begins.
    QCoreApplication::processEvents();

    const bool is_batch = ui->batchSplitCheckBox->isChecked();
    const std::optional<QString> split_type =
        is_batch ? std::nullopt : std::optional<QString>(ui->splitTypeComboBox->currentText());
    worker_thread = std::make_unique<SplitWorkerThread>(service, current_numbers, split_type, is_batch);
    connect(worker_thread.get(), &SplitWorkerThread::split_finished, this, &GoldenSplitWidget::_on_split_finished);
    connect(worker_thread.get(), &SplitWorkerThread::split_error, this, &GoldenSplitWidget::_on_split_error);
    worker_thread->start();
    kLog.info("启动分割线程: " + (is_batch ? QStringLiteral("批量分割") : *split_type));
}

void GoldenSplitWidget::_set_split_button_state(bool enabled, const QString& text) {
    // A focused button that is disabled hands the focus on, and the scroll host
    // then scrolls to the next focus widget: the page would jump. The page
    // holds the focus while the split runs.
    if (!enabled && ui->splitBtn->window()->focusWidget() == ui->splitBtn) setFocus(Qt::OtherFocusReason);
    // The busy look drops the kit's padding: the button keeps its idle height, so the page's height stays.
    if (!enabled)
        ui->splitBtn->setMinimumHeight(std::max(ui->splitBtn->minimumHeight(), ui->splitBtn->sizeHint().height()));
    ui->splitBtn->setEnabled(enabled);
    ui->splitBtn->setText(text);
    if (enabled)
        ui->splitBtn->setStyleSheet(QStringLiteral("QPushButton {\n    font-size: 16px;\n    font-weight: 600;\n}"));
    else
        ui->splitBtn->setStyleSheet(
            QStringLiteral("QPushButton {\n    background-color: #9ca3af;\n    color: white;\n"
                           "    font-size: 16px;\n    font-weight: 600;\n}"));
}

void GoldenSplitWidget::wait_for_worker_() {
    // The worker reports as its last act: its end follows at once.
    if (worker_thread) worker_thread->wait();
}

void GoldenSplitWidget::_on_split_finished(const SplitOutcome& result) {
    wait_for_worker_();
    _set_split_button_state(true, kSplitIdle);
    const int pool_size = worker_thread ? worker_thread->pool_size() : 0;

    if (result.type == SplitOutcome::Type::Single) {
        current_groups = result.groups;
        current_split_type = result.split_type;
        _display_results(result.split_type, result.groups);
        const int group_count = static_cast<int>(result.groups.size());
        show_bar(this, InfoBar::Kind::Success, QStringLiteral("成功"),
                 QStringLiteral("分割完成，共") + QString::number(group_count) + QStringLiteral("组"), 2000);
        kLog.info("单个分割完成: " + result.split_type + ", " + QString::number(group_count) + "组");
        record_split_(result.split_type, pool_size, group_count);
        return;
    }

    const BatchSplitResult& batch_results = result.batch;
    int total_groups = 0;
    for (const auto& [split_type, groups] : batch_results) total_groups += static_cast<int>(groups.size());
    const QString summary = QStringLiteral("批量分割完成，共") + QString::number(batch_results.size()) +
                            QStringLiteral("种方式，") + QString::number(total_groups) + QStringLiteral("组");

    // Saving is decided now, not when the split started.
    if (ui->saveToFileCheckBox->isChecked()) {
        const std::optional<QString> saved_path = _save_batch_results_to_files(batch_results);
        if (!saved_path) {
            show_bar(this, InfoBar::Kind::Error, QStringLiteral("保存失败"),
                     QStringLiteral("文件保存失败，请检查磁盘空间和权限"), 3000);
            return;
        }
        last_saved_dir = saved_path;
        ui->openSaveDirBtn->setEnabled(true);
        // The earlier single split leaves the panel with its cards: copying
        // or checking them now would act on groups the user no longer sees.
        current_groups.clear();
        current_split_type.clear();
        display_saved_batch_(*saved_path, batch_results);
        show_bar(this, InfoBar::Kind::Success, QStringLiteral("成功"),
                 summary + QStringLiteral("\n已保存到: ") + InfoBar::elidePath(*saved_path), 3000)
            ->setToolTip(*saved_path);
        kLog.info("批量分割完成并保存到文件: " + *saved_path);
    } else {
        _display_batch_results(batch_results);
        show_bar(this, InfoBar::Kind::Success, QStringLiteral("成功"), summary, 2000);
        kLog.info("批量分割完成: " + QString::number(batch_results.size()) + "种方式, " +
                  QString::number(total_groups) + "组");
    }
    record_split_(kBatchSplitType, pool_size, total_groups);
}

void GoldenSplitWidget::_on_split_error(const QString& error_msg) {
    wait_for_worker_();
    _set_split_button_state(true, kSplitIdle);
    show_bar(this, InfoBar::Kind::Error, QStringLiteral("错误"), error_msg, 3000);
    kLog.error("分割失败: " + error_msg);
}

void GoldenSplitWidget::record_split_(const QString& split_type, int number_count, int group_count) {
    if (!stats_repository_) return;
    auto record = [repo = stats_repository_, split_type, number_count, group_count]() -> async_core::Task<> {
        co_await repo->record_golden_split(split_type, number_count, group_count);
    };
    if (coordinator_)
        coordinator_->create_task(std::move(record));
    else
        async_core::start_soon(std::move(record));
}

void GoldenSplitWidget::closeEvent(QCloseEvent* event) {
    if (worker_thread && worker_thread->isRunning()) {
        kLog.info("等待分割线程完成...");
        worker_thread->wait();
    }
    QWidget::closeEvent(event);
    kLog.info("黄金分割Widget已关闭");
}
