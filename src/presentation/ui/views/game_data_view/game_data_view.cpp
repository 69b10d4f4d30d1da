// Construction, layout and wiring of the draw data page.

#include "src/presentation/ui/views/game_data_view/game_data_view.h"

#include "src/application/game_data/game_data_service.h"
#include "src/core/signals/signal_bus.h"
#include "src/infrastructure/di/container.h"
#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/fluent/combo_box.h"
#include "src/presentation/ui/fluent/info_bar.h"
#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/fluent/progress_bar.h"
#include "src/presentation/ui/fluent/table_widget.h"
#include "src/presentation/ui/views/game_data_view/game_data_view_log.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

using game_data_view::kLog;

// The order matters: _connect_signals needs the widgets _setup_ui makes, and _load_games comes
// last, when both the widgets and their handlers are in place.
GameDataView::GameDataView(DIContainer& container)
    : CardWidget(nullptr), game_data_service(container.get<GameDataService>("game_data_service")), tasks_(kLog) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    _setup_ui();
    _connect_signals();
    _load_games();
    kLog.info("游戏数据视图初始化");
}

GameDataView::~GameDataView() {
    // A load still in flight ends at its next wait without touching the page.
    if (_load_task.valid()) _load_task.cancel();
}

// Stacks the page from top to bottom: header row, figures, busy bar, table and pager. It only
// builds and sets starting values; no handler is connected yet, so nothing done here starts a
// load.
void GameDataView::_setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    // The header row is a widget of its own: the page's message bars keep clear of its buttons.
    auto* header_row = new QWidget(this);
    header_row->setObjectName(QStringLiteral("gameDataHeader"));
    auto* header_layout = new QHBoxLayout(header_row);
    header_layout->setContentsMargins(0, 0, 0, 0);
    // Made with the page as parent, but adding it to the header's layout moves it under
    // header_row, as happens to the other widgets of this row. They therefore move and hide with
    // that row.
    title_label = new BodyLabel(QStringLiteral("游戏数据"), this);
    title_label->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 16px;"));
    header_layout->addWidget(title_label);
    header_layout->addStretch();
    header_layout->addWidget(new QLabel(QStringLiteral("游戏:"), this));
    game_combo = new ComboBox(this);
    game_combo->setMinimumWidth(150);
    game_combo->setPlaceholderText(QStringLiteral("选择游戏"));
    header_layout->addWidget(game_combo);
    refresh_btn = new PushButton(QStringLiteral("刷新"), this);
    refresh_btn->setIcon(FluentIcon::SYNC);
    header_layout->addWidget(refresh_btn);
    sync_btn = new PushButton(QStringLiteral("同步"), this);
    sync_btn->setIcon(FluentIcon::DOWNLOAD);
    header_layout->addWidget(sync_btn);
    layout->addWidget(header_row);
    InfoBar::keepClearOf(this, header_row);

    auto* stats_layout = new QHBoxLayout();
    // The starting texts match the members' starting values, a count of 0 and page 1 of 1, and
    // stand until the first update replaces them.
    total_label = new CaptionLabel(QStringLiteral("总数据: 0"), this);
    latest_label = new CaptionLabel(QStringLiteral("最新期号: N/A"), this);
    stats_layout->addWidget(total_label);
    stats_layout->addWidget(latest_label);
    stats_layout->addStretch();
    layout->addLayout(stats_layout);

    progress_bar = new ProgressBar(this);
    progress_bar->setRange(0, 0);  // a busy bar while a load or sync runs
    // Keeps its row while hidden, so the table does not jump at every page turn.
    QSizePolicy keep = progress_bar->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    progress_bar->setSizePolicy(keep);
    progress_bar->hide();
    layout->addWidget(progress_bar);

    data_table = new TableWidget(this);
    data_table->setColumnCount(4);
    data_table->setHorizontalHeaderLabels(
        {QStringLiteral("游戏"), QStringLiteral("期号"), QStringLiteral("开奖号码"), QStringLiteral("开奖时间")});
    QHeaderView* header = data_table->horizontalHeader();
    // Game, period and time are as wide as their contents; the numbers column stretches over what
    // is left, so the table fills its width.
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    header->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    data_table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The stretch factor of 1 is the only one in this layout, so spare height goes to the table
    // while the rows around it keep theirs.
    layout->addWidget(data_table, 1);

    auto* pager_layout = new QHBoxLayout();
    home_btn = new PushButton(QStringLiteral("首页"), this);
    home_btn->setIcon(FluentIcon::HOME);
    pager_layout->addWidget(home_btn);
    // This stretch and the one after the count share the spare width, which sets the count between
    // the home button and the paging controls.
    pager_layout->addStretch();
    // The same total as in total_label above, shown a second time: a change of the count has to
    // reach both labels.
    total_label_bottom = new CaptionLabel(QStringLiteral("总数据: 0"), this);
    pager_layout->addWidget(total_label_bottom);
    pager_layout->addStretch();
    pager_layout->addWidget(new QLabel(QStringLiteral("每页:"), this));
    page_size_combo = new ComboBox(this);
    for (int size : _page_size_options) page_size_combo->addItem(QString::number(size));
    // setCurrentText picks an existing entry and changes nothing when there is none, so the
    // starting _page_size must be one of _page_size_options; 20 is the first. As the handler is
    // connected later, this choice does not count as the user's.
    page_size_combo->setCurrentText(QString::number(_page_size));
    pager_layout->addWidget(page_size_combo);
    prev_btn = new PushButton(QStringLiteral("上一页"), this);
    pager_layout->addWidget(prev_btn);
    page_info_label = new CaptionLabel(QStringLiteral("第 1 / 1 页"), this);
    pager_layout->addWidget(page_info_label);
    next_btn = new PushButton(QStringLiteral("下一页"), this);
    pager_layout->addWidget(next_btn);
    layout->addLayout(pager_layout);
}

// Runs once, after _setup_ui. Handlers that are plain methods are connected directly, while the
// two that are coroutines are started through tasks_. Each connection has the page as receiver or
// context, so Qt drops it when the page is destroyed, which matters for the signal bus that is not
// the page's own.
void GameDataView::_connect_signals() {
    // The signal carries the name shown in the box, not the game's code, so the handler has to
    // find the code itself.
    connect(game_combo, &QComboBox::currentTextChanged, this, &GameDataView::_on_game_changed);
    // The handler returns a coroutine task, which a click alone would discard; tasks_ gets a
    // callable that makes it, and a name for it.
    connect(refresh_btn, &QPushButton::clicked, this,
            [this] { tasks_.start([this] { return _on_refresh_clicked(); }, QStringLiteral("game_data_refresh")); });
    connect(sync_btn, &QPushButton::clicked, this,
            [this] { tasks_.start([this] { return _on_sync_clicked(); }, QStringLiteral("game_data_sync")); });
    connect(home_btn, &QPushButton::clicked, this, &GameDataView::_on_home_clicked);
    connect(prev_btn, &QPushButton::clicked, this, &GameDataView::_on_prev_page);
    connect(next_btn, &QPushButton::clicked, this, &GameDataView::_on_next_page);
    // The size arrives as text, such as "50". Choosing the size already shown changes no text and
    // so triggers nothing.
    connect(page_size_combo, &QComboBox::currentTextChanged, this, &GameDataView::_on_page_size_changed);
    // The bus announces draws of any game, so the handler gets the game code along with the draws
    // and must compare it with the game shown.
    connect(&signalBus(), &SignalBus::lottery_data_updated, this, &GameDataView::_on_lottery_data_updated_signal);
    // Draws stored by a cloud sync are not announced one by one: its end changes the count.
    connect(&signalBus(), &SignalBus::cloud_sync_finished, this,
            [this](const QString& game_code, bool, int, const QString&) { on_cloud_sync_finished_(game_code); });
}
