// Construction of the monitoring page: services, state, timers, the form and
// the rows the page adds to it (button row, filter row, pagination row), the
// table's set-up, the wiring, and the small helpers the rest of the page uses.

#include "src/presentation/ui/views/notice_view/notice_view.h"

#include "src/application/draws/lottery_data_hub.h"
#include "src/application/game_data/game_data_service.h"
#include "src/application/notification/notification_service.h"
#include "src/application/position/position_service.h"
#include "src/core/game_name_mapper.h"
#include "src/infrastructure/async_core/sync.h"
#include "src/infrastructure/di/container.h"
#include "src/infrastructure/settings/user_settings.h"
#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/fluent/combo_box.h"
#include "src/presentation/ui/fluent/info_bar.h"
#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/fluent/message_box.h"
#include "src/presentation/ui/fluent/table_widget.h"
#include "src/presentation/ui/fluent/text_inputs.h"
#include "src/presentation/ui/views/notice_view/notice_log_presenter.h"
#include "src/presentation/ui/views/notice_view/notice_pager.h"
#include "src/presentation/ui/views/notice_view/notice_view_form.h"
#include "src/presentation/ui/views/notice_view/notice_view_log.h"
#include "src/presentation/ui/views/page_bar.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QSpacerItem>
#include <QTimer>

using notice_view::kLog;

const QString NoticeWidget::kDefaultMessageTemplate = QStringLiteral(
    "当前：{彩种}，开奖号码：{开奖号码}\n"
    "{位置}{形态}达到遗漏状态。\n"
    "当前遗漏{当前遗漏}期，历史最大{历史最大遗漏}期。");

namespace {

// The text form of a stored setting, as str() writes it.
QString setting_text(const UserSettings::Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    if (value.is_null()) return QStringLiteral("None");
    return QString::fromStdString(value.dump());
}

QTimer* single_shot_timer(QObject* parent) {
    auto* timer = new QTimer(parent);
    timer->setSingleShot(true);
    return timer;
}

}  // namespace

NoticeWidget::NoticeWidget(DIContainer& container)
    : QWidget(nullptr),
      omission_monitor_service(container.get<OmissionMonitorService>("omission_monitor_service")),
      notification_service(container.get<NotificationService>("notification_service")),
      lottery_hub(container.get<LotteryDataHub>("lottery_hub")),
      position_service(container.get<PositionService>("position_service")),
      game_data_service(container.get<GameDataService>("game_data_service")),
      game_name_mapper(GameNameMapper::instance()),
      user_settings(get_user_settings()),
      _condition_page_lock(std::make_shared<async_core::AsyncMutex>()),
      tasks_(kLog),
      notification_log_(std::make_unique<NoticeLogPresenter>(
          this, notification_service, game_name_mapper, tasks_,
          [this](const QString& message, bool success) { _show_message(message, success); })) {
    _filter_debounce_timer = single_shot_timer(this);
    connect(_filter_debounce_timer, &QTimer::timeout, this, [this] { _on_filter_debounce_timeout(); });
    _game_switch_debounce_timer = single_shot_timer(this);
    connect(_game_switch_debounce_timer, &QTimer::timeout, this, [this] { _start_reload_selected_game_task(); });
    _lottery_refresh_timer = single_shot_timer(this);
    connect(_lottery_refresh_timer, &QTimer::timeout, this, [this] { _on_lottery_refresh_fallback(); });

    _settings.message_template = kDefaultMessageTemplate;

    const UserSettings::Json fallback = user_settings.get(QStringLiteral("omission_monitor.max_omission_range"), "all");
    _rebuild_omission_range_key =
        setting_text(user_settings.get(QStringLiteral("omission_monitor.rebuild_range"), fallback));
    omission_monitor_service->set_omission_range_key(_rebuild_omission_range_key);

    menu_exec = [](QMenu& menu) { return menu.exec(QCursor::pos()); };
    ask_int = [this](const QString& title, const QString& label, int value, int min, int max) -> std::optional<int> {
        bool ok = false;
        const int entered = IntegerInputBox::getInt(this, title, label, value, min, max, 1, &ok);
        return ok ? std::optional<int>(entered) : std::nullopt;
    };

    ui = std::make_unique<NoticeForm>();
    ui->setupUi(this);
    // The page's own background comes from its style sheet, which holds to the page alone
    // so that the kit's widgets and the flyouts opened on it keep their own look.
    setAttribute(Qt::WA_StyledBackground, true);
    _ensure_ui_components();
    _connect_signals();
    _subscribe_events();
    _init_ui();
    kLog.info("遗漏监听通知视图初始化");
}

// The log windows may outlive the page: they reach only its presenter, which goes first.
NoticeWidget::~NoticeWidget() = default;

void NoticeWidget::_ensure_ui_components() {
    _reorganize_toolbar_layout();
    _create_pagination_controls();
    // Bars sit in the header's band, so the buttons, the filters and the
    // list stay usable and in view; where that band is too small for a bar,
    // they start below the filter row.
    InfoBar::keepAbove(this, ui->btnFrame);
    InfoBar::keepClearOf(this, ui->frame_06);
    notification_log_->keep_below(ui->btnFrame);
}

// ------------------------------------------------------------------ toolbar and filter row

void NoticeWidget::_reorganize_toolbar_layout() {
    QVBoxLayout* main_layout = ui->mainLayout;
    QHBoxLayout* toolbar = ui->toolbarLayout;
    const int index = main_layout->indexOf(ui->frame_06);

    while (QLayoutItem* item = toolbar->takeAt(0)) delete item;  // the widgets stay children of frame_06

    auto* btn_frame = new QFrame(this);
    btn_frame->setObjectName(QStringLiteral("btnFrame"));
    btn_frame->setFixedHeight(50);
    btn_frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* buttons = new QHBoxLayout(btn_frame);
    buttons->setSpacing(12);
    buttons->setContentsMargins(0, 4, 0, 4);
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    ui->btnFrame = btn_frame;

    ui->startMonitorBtn = new PushButton(QStringLiteral("开始监听"), this);
    ui->startMonitorBtn->setObjectName(QStringLiteral("startMonitorBtn"));
    ui->startMonitorBtn->setMinimumSize(120, 40);
    buttons->addWidget(ui->startMonitorBtn);
    ui->rebuildBtn = new PushButton(QStringLiteral("一键重建"), this);
    ui->rebuildBtn->setObjectName(QStringLiteral("rebuildBtn"));
    ui->rebuildBtn->setMinimumSize(120, 40);
    buttons->addWidget(ui->rebuildBtn);
    buttons->addWidget(ui->batchSetBtn);
    buttons->addWidget(ui->logBtn);
    main_layout->insertWidget(index, btn_frame);

    _create_rebuild_progress_row(main_layout, index + 1);
    create_filter_row_(toolbar);
}

void NoticeWidget::create_filter_row_(QHBoxLayout* toolbar) {
    toolbar->setSpacing(12);
    ui->searchLineEdit->setMinimumSize(250, 40);
    toolbar->addWidget(ui->searchLineEdit);
    ui->gameTypeComboBox->setMinimumSize(140, 40);
    toolbar->addWidget(ui->gameTypeComboBox);

    _star_combo = new ComboBox(this);
    _star_combo->setObjectName(QStringLiteral("starComboBox"));
    _star_combo->setMinimumSize(100, 40);
    _star_combo->addItems({QStringLiteral("全部形态"), QStringLiteral("1星"), QStringLiteral("2星"),
                           QStringLiteral("3星"), QStringLiteral("4星"), QStringLiteral("5星")});
    _star_combo->setCurrentIndex(0);
    connect(_star_combo, &QComboBox::currentIndexChanged, this, [this](int i) { _on_star_filter_changed(i); });
    toolbar->addWidget(_star_combo);

    ui->positionComboBox = new ComboBox(this);
    ui->positionComboBox->setObjectName(QStringLiteral("positionComboBox"));
    ui->positionComboBox->addItem(QStringLiteral("全部位置"));
    ui->positionComboBox->setCurrentIndex(0);
    ui->positionComboBox->setMinimumSize(140, 40);
    toolbar->addWidget(ui->positionComboBox);

    _refresh_btn = new PushButton(QStringLiteral("刷新数据"), this);
    _refresh_btn->setObjectName(QStringLiteral("refreshBtn"));
    _refresh_btn->setMinimumSize(100, 40);
    connect(_refresh_btn, &QPushButton::clicked, this, [this] {
        start(&NoticeWidget::on_manual_refresh_clicked_async_, QStringLiteral("notice_manual_refresh"));
    });
    toolbar->addWidget(_refresh_btn);
    toolbar->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    _positions_by_star.clear();
}

// ------------------------------------------------------------------ pagination row

void NoticeWidget::_create_pagination_controls() {
    _clear_layout(ui->contentLayout);
    pager_ = new NoticePager(_page_size, ui->mainContentFrame);
    connect(pager_, &NoticePager::pageSizeChanged, this, [this](const QString& text) { _on_page_size_changed(text); });
    connect(pager_, &NoticePager::firstPageRequested, this, [this] { _on_first_page(); });
    connect(pager_, &NoticePager::prevPageRequested, this, [this] { _on_prev_page(); });
    connect(pager_, &NoticePager::nextPageRequested, this, [this] { _on_next_page(); });
    connect(pager_, &NoticePager::lastPageRequested, this, [this] { _on_last_page(); });
    ui->contentLayout->addWidget(pager_);
}

void NoticeWidget::_clear_layout(QLayout* layout) {
    if (!layout) return;
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        else if (QLayout* nested = item->layout())
            _clear_layout(nested);
        delete item;
    }
}

// ------------------------------------------------------------------ the task table

void NoticeWidget::_init_table() {
    QTableWidget* table = ui->TableWidget;
    table->setColumnCount(kColumnCount);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setHorizontalHeaderLabels(
        {QStringLiteral("彩种"), QStringLiteral("位置"), QStringLiteral("形态"), QStringLiteral("类型"),
         QStringLiteral("期号"), QStringLiteral("开奖号码"), QStringLiteral("当前遗漏"), QStringLiteral("最大遗漏"),
         QStringLiteral("通知期数"), QStringLiteral("状态"), QStringLiteral("开奖时间"), QStringLiteral("操作")});
    QHeaderView* header = table->horizontalHeader();
    header->setStretchLastSection(false);
    static constexpr int kWidths[kColumnCount] = {100, 90, 130, 80, 120, 100, 84, 84, 110, 70, 150, 90};
    for (int c = 0; c < kColumnCount; ++c) {
        header->setSectionResizeMode(c, QHeaderView::Interactive);
        table->setColumnWidth(c, kWidths[c]);
    }
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(36);
    table->setSortingEnabled(false);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);  // no arrow until a column sorts
    connect(header, &QHeaderView::sectionClicked, this, [this](int i) { _on_header_clicked(i); });
    kLog.info("表格初始化完成");
}

// ------------------------------------------------------------------ wiring and first state

void NoticeWidget::_connect_signals() {
    connect(ui->batchSetBtn, &QPushButton::clicked, this, [this] { _show_settings_drawer(); });
    connect(ui->logBtn, &QPushButton::clicked, this, [this] { notification_log_->show(); });
    connect(ui->searchLineEdit, &QLineEdit::textChanged, this, [this](const QString& t) { _on_search_changed(t); });
    connect(ui->gameTypeComboBox, &QComboBox::currentTextChanged, this,
            [this](const QString& t) { _on_game_type_changed(t); });
    connect(ui->positionComboBox, &QComboBox::currentTextChanged, this,
            [this](const QString& t) { _on_position_changed(t); });
    connect(ui->startMonitorBtn, &QPushButton::clicked, this,
            [this] { start(&NoticeWidget::toggle_monitoring_async_, QStringLiteral("notice_toggle_monitoring")); });
    connect(ui->rebuildBtn, &QPushButton::clicked, this, [this] { _on_rebuild_clicked(); });
    connect(ui->TableWidget, &QTableWidget::cellClicked, this,
            [this](int row, int column) { _on_table_cell_clicked(row, column); });
}

void NoticeWidget::_init_ui() {
    _update_statistics(0, 0, 0, 0);
    // The kit's box selects its first item and reports it: the game switch starts here.
    ui->gameTypeComboBox->addItem(QStringLiteral("全部彩种"));
    ui->gameTypeComboBox->setCurrentIndex(0);
    _load_game_types();
    _init_table();
    QTimer::singleShot(100, this, [this] {
        start(&NoticeWidget::init_preset_and_load_tasks_async_, QStringLiteral("notice_first_load"));
    });
}

// ------------------------------------------------------------------ helpers

async_core::TaskHandle NoticeWidget::start(std::function<async_core::Task<>()> body, const QString& name) {
    return tasks_.start(std::move(body), name, /*soon=*/true);
}

void NoticeWidget::_schedule_pending_updates_flush() { omission_monitor_service->schedule_pending_updates_flush(); }

void NoticeWidget::_show_message(const QString& message, bool success) {
    try {
        if (success)
            show_bar(this, InfoBar::Kind::Success, QStringLiteral("成功"), message, 2000, InfoBarPosition::TOP_RIGHT);
        else
            show_bar(this, InfoBar::Kind::Error, QStringLiteral("错误"), message, 3000, InfoBarPosition::TOP_RIGHT);
    } catch (const std::exception& e) {
        kLog.error("显示消息失败: " + std::string(e.what()), true);
    }
}
