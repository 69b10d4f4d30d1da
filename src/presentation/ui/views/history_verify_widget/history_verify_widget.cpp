// Construction, styling and wiring of the history verification page.

#include "src/presentation/ui/views/history_verify_widget/history_verify_widget.h"

#include "src/application/draws/lottery_data_hub.h"
#include "src/application/game_data/game_data_service.h"
#include "src/application/position/position_service.h"
#include "src/core/logger_manager.h"
#include "src/infrastructure/async_core/async_coordinator.h"
#include "src/infrastructure/database/repositories/stats_repository.h"
#include "src/infrastructure/di/container.h"
#include "src/infrastructure/settings/user_settings.h"
#include "src/presentation/ui/components/button_styles.h"
#include "src/presentation/ui/views/file_dialog.h"
#include "ui_history_verify_widget.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTimer>

namespace {
const Logger kLog = get_logger("src.presentation.ui.views.history_verify_widget");

constexpr int kTableMinimumHeight = 420;

}  // namespace

std::function<QString(QWidget*, const QString&, const QString&, const QString&)> HistoryVerifyWidget::ask_save_path =
    [](QWidget* parent, const QString& caption, const QString& default_name, const QString& filters) {
        return ask_save_file(parent, caption, default_name, filters);
    };

HistoryVerifyWidget::HistoryVerifyWidget(DIContainer& container, QWidget* parent)
    : SingleDirectionScrollArea(parent),
      lottery_hub(container.get<LotteryDataHub>("lottery_hub")),
      async_coordinator(container.get<AsyncCoordinator>("async_coordinator")),
      game_data_service(container.get<GameDataService>("game_data_service")),
      position_service(container.get<PositionService>("position_service")),
      // With the position service, a custom position is verified on its own digits.
      service(std::make_shared<HistoryVerifyService>(lottery_hub, async_coordinator, position_service)),
      user_settings(get_user_settings()),
      ui(std::make_unique<Ui::HistoryVerificationWidget>()),
      tasks_(kLog) {
    setObjectName(QStringLiteral("HistoryVerifyWidget"));
    if (container.has("stats_repository")) stats_repository_ = container.get<StatsRepository>("stats_repository");

    content_widget = new QWidget();
    ui->setupUi(content_widget);
    setWidget(content_widget);
    setWidgetResizable(true);
    // On a small screen (2x scale) the content is wider than the page: it then
    // scrolls sideways too, so every control stays in reach.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    enableTransparentBackground();

    _init_controls();
    _connect_signals();
    // The results file holds the user's bets: it goes with the program.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &HistoryVerifyWidget::_cleanup_result_file);
    QTimer::singleShot(100, this, [this] { _load_game_and_position_lists(); });
    kLog.info("历史验证Widget初始化完成");
}

HistoryVerifyWidget::~HistoryVerifyWidget() {
    // A run still waiting for its batches ends at its next step and removes its own file.
    verify_task_.cancel();
    load_task_.cancel();
    _cleanup_result_file();
}

void HistoryVerifyWidget::_init_controls() {
    ui->EditableComboBoxNumber->addItems({QStringLiteral("50"), QStringLiteral("100"), QStringLiteral("200"),
                                          QStringLiteral("500"), QStringLiteral("1000"), QStringLiteral("10000"),
                                          QStringLiteral("最大期数")});
    ui->EditableComboBoxNumber->setCurrentIndex(1);
    ui->EditableComboBoxNum2->addItems(
        {QStringLiteral("20"), QStringLiteral("50"), QStringLiteral("100"), QStringLiteral("200")});
    ui->EditableComboBoxNum2->setCurrentIndex(1);
    _setup_button_styles();
    _setup_legend_label();
    _init_table();
    // The page number keeps the middle of its reserved width.
    ui->pageInfoLabel->setAlignment(Qt::AlignCenter);
    _update_number_count();
}

void HistoryVerifyWidget::_setup_button_styles() {
    ui->verifyBtn->setStyleSheet(filled_button_style(QStringLiteral("#3b82f6"), QStringLiteral("#2563eb"),
                                                     QStringLiteral("#1d4ed8"), QStringLiteral("#9ca3af")));
    ui->exportBtn->setStyleSheet(filled_button_style(QStringLiteral("#10b981"), QStringLiteral("#059669"),
                                                     QStringLiteral("#047857"), QStringLiteral("#9ca3af")));
    ui->clearBtn->setStyleSheet(filled_button_style(QStringLiteral("#f59e0b"), QStringLiteral("#d97706"),
                                                    QStringLiteral("#b45309"), QStringLiteral("#9ca3af")));
}

void HistoryVerifyWidget::_setup_legend_label() {
    // Chinese text may break between any two characters: each entry's are
    // joined (U+2060), so a narrow row breaks the legend between entries only.
    const auto entry = [](const QString& colour, const QString& mark, const QString& text) {
        QString joined;
        for (QChar c : text) joined += (joined.isEmpty() ? QString() : QStringLiteral("\u2060")) + c;
        return QStringLiteral("<span style=\"color: ") + colour + QStringLiteral("; font-weight: bold;\">") + mark +
               QStringLiteral("</span>\u2060&nbsp;\u2060") + joined.toHtmlEscaped();
    };
    ui->legendLabel->setText(
        QStringLiteral("<span style=\"font-size: 13px; color: #6b7280;\">图例：\u2060") +
        entry(QStringLiteral("#10b981"), QStringLiteral("🟢"), QStringLiteral("连续中奖≥5期（深绿）")) +
        QStringLiteral("&nbsp; ") +
        entry(QStringLiteral("#6ee7b7"), QStringLiteral("🟡"), QStringLiteral("连续中奖<5期（浅绿）")) +
        QStringLiteral("&nbsp; ") +
        entry(QStringLiteral("#ef4444"), QStringLiteral("🔴"), QStringLiteral("未中奖（浅红）")) +
        QStringLiteral("</span>"));
    ui->legendLabel->setTextFormat(Qt::RichText);
    // Takes the free width of its row and wraps only when the window is too narrow for one line,
    // rather than widening the page beyond the window.
    ui->legendLabel->setWordWrap(true);
    ui->paginationLayout->setStretchFactor(ui->legendLabel, 1);
}

void HistoryVerifyWidget::_init_table() {
    QTableWidget* table = ui->ResultTableWidget;
    table->setColumnCount(6);
    table->setHorizontalHeaderLabels({QStringLiteral("期号"), QStringLiteral("开奖号码"), QStringLiteral("位置号码"),
                                      QStringLiteral("是否中奖"), QStringLiteral("连续未中"),
                                      QStringLiteral("连续中奖")});
    QHeaderView* header = table->horizontalHeader();
    for (int column = 0; column < 6; ++column)
        header->setSectionResizeMode(column, column == 1 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    table->setAlternatingRowColors(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Paging leaves the columns where they are: the scroll bar keeps its room
    // on a page too short to scroll, and shows nothing there.
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QScrollBar* bar = table->verticalScrollBar();
    bar->setStyleSheet(QStringLiteral("QScrollBar::handle:vertical:disabled{background:transparent;}"));
    bar->setEnabled(false);
    connect(bar, &QScrollBar::rangeChanged, bar, [bar](int min, int max) { bar->setEnabled(max > min); });
    // A page of rows stays readable: a short window scrolls the page instead of squeezing the table.
    table->setMinimumHeight(kTableMinimumHeight);
}

void HistoryVerifyWidget::_connect_signals() {
    connect(ui->verifyBtn, &QPushButton::clicked, this, [this] { _on_verify_clicked(); });
    connect(ui->exportBtn, &QPushButton::clicked, this, [this] { _on_export_clicked(); });
    connect(ui->clearBtn, &QPushButton::clicked, this, &HistoryVerifyWidget::_on_clear_clicked);
    connect(ui->PastePushButton, &QPushButton::clicked, this, &HistoryVerifyWidget::_on_paste_clicked);
    connect(ui->CleanPillPushButton, &QPushButton::clicked, this, &HistoryVerifyWidget::_on_clean_numbers_clicked);
    connect(ui->TextEdit, &QTextEdit::textChanged, this, &HistoryVerifyWidget::_update_number_count);
    connect(ui->ComboBoxStartRating, &QComboBox::currentIndexChanged, this, &HistoryVerifyWidget::_on_star_changed);
    connect(ui->firstPageBtn, &QPushButton::clicked, this, &HistoryVerifyWidget::_on_first_page);
    connect(ui->prevPageBtn, &QPushButton::clicked, this, &HistoryVerifyWidget::_on_prev_page);
    connect(ui->nextPageBtn, &QPushButton::clicked, this, &HistoryVerifyWidget::_on_next_page);
    connect(ui->lastPageBtn, &QPushButton::clicked, this, &HistoryVerifyWidget::_on_last_page);
    connect(ui->EditableComboBoxNum2, &QComboBox::currentTextChanged, this,
            &HistoryVerifyWidget::_on_page_size_changed);
    // After the page-size handler, so the table is re-paged before the inputs are stored.
    _connect_save_signals();
}
