/*
 * Builds the dashboard page, connects its widgets and runs its first load. Buttons and combo boxes
 * lead to small slots, which start coroutines through tasks_; these await the service and write
 * the results into the cards. The first load reads the game list, fills the three combo boxes
 * together with their name-to-code maps, sets the current game and refreshes all cards. Each card
 * follows its own combo box, so the code lookups at the end are shared by the coroutines, which
 * use them to find their game and to notice a changed choice.
 */
#include "src/presentation/ui/views/dashboard_view/dashboard_view.h"

#include "src/core/game_name_mapper.h"
#include "src/infrastructure/di/container.h"
#include "src/presentation/ui/fluent/info_bar.h"
#include "src/presentation/ui/store_damage_notice.h"
#include "src/presentation/ui/views/dashboard_view/dashboard_log.h"
#include "src/presentation/ui/views/page_bar.h"
#include "ui_dashboard_form.h"

#include <QHeaderView>
#include <QTimer>

using dashboard_view::kLog;

// The order matters: setupUi creates the widgets everything below uses, and the cloud sync button
// has to exist before _connect_signals, which connects it only if it is there. Signals are
// connected before the first load, so filling the combo boxes already triggers their slots.
DashboardView::DashboardView(DIContainer& container_)
    : QWidget(nullptr), container(container_), tasks_(dashboard_view::kLog) {
    dashboard_service = container.get<DashboardService>("dashboard_service");
    ui = std::make_unique<Ui_DashboardForm>();
    ui->setupUi(this);
    ui->TableWidget_2->verticalHeader()->setVisible(false);
    // The omission table and its card are no taller than its rows: on a tall
    // window the cards above take the rest of the height, not an empty table.
    ui->horizontalLayout_6->setSizeConstraint(QLayout::SetMinAndMaxSize);
    ui->CardWidget_7->setSizePolicy(ui->CardWidget_7->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    fit_omission_table_();
    // Bars start below the top row of the two upper cards: their buttons, combo
    // boxes and "显示切换" stay in view while a load reports.
    InfoBar::keepClearOf(this, ui->CardWidget_2);
    _init_number_balls();
    _add_cloud_sync_button();
    _connect_signals();
    subscribe_draw_updates_();
    follow_store_notices_();
    // The load starts from the event loop, after the constructor has returned. With this as the
    // timer's context, nothing is called if the page is destroyed within the 100 ms.
    QTimer::singleShot(100, this, [this] { _initial_load(); });
    kLog.info("仪表盘视图初始化");
}

// Defined here because deleting the form through its unique_ptr needs the complete type from
// ui_dashboard_form.h.
DashboardView::~DashboardView() = default;

// ComboBox belongs to the status card, ComboBox_5 to the current draw and ComboBox_2 to the
// omission table. currentTextChanged is also emitted when code changes the text, so filling the
// boxes runs these slots just as a user's choice does.
void DashboardView::_connect_signals() {
    connect(ui->PushButton, &QPushButton::clicked, this, [this] { _sync_all_games(); });
    if (cloud_sync_button) connect(cloud_sync_button, &QPushButton::clicked, this, [this] { _cloud_sync_all_games(); });
    connect(ui->PushButton_5, &QPushButton::clicked, this, [this] { _refresh_current_info(); });
    connect(ui->PushButton_10, &QPushButton::clicked, this, [this] { _refresh_omission_stats(); });
    connect(ui->ComboBox, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { _on_sync_game_changed(text); });
    connect(ui->ComboBox_5, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { _on_current_game_changed(text); });
    connect(ui->ComboBox_2, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { _on_omission_game_changed(text); });
}

// ------------------------------------------------------------------ coroutine slots

async_core::TaskHandle DashboardView::_initial_load() {
    // The returned handle lets a caller follow the load.
    const async_core::TaskHandle task =
        tasks_.start([this] { return initial_load_async_(); }, QStringLiteral("dashboard_initial_load"), /*soon=*/true);
    // Marks the load as done however it ended: initial_load_async_ catches its standard exceptions
    // and returns early without games, so this flag does not mean that data arrived. The callback
    // can run after the page is gone, hence the alive test before the member is written.
    task.add_done_callback([this, alive = tasks_.alive()] {
        if (alive) initial_load_done_ = true;
    });
    return task;
}
async_core::TaskHandle DashboardView::_sync_all_games() {
    // Repeated clicks may each start a task; sync_all_games_async_ turns away those that find
    // _refreshing set.
    return tasks_.start([this] { return sync_all_games_async_(); }, QStringLiteral("dashboard_sync_all"),
                        /*soon=*/true);
}
async_core::TaskHandle DashboardView::_cloud_sync_all_games() {
    return tasks_.start([this] { return cloud_sync_all_games_async_(); }, QStringLiteral("dashboard_cloud_sync"),
                        /*soon=*/true);
}
async_core::TaskHandle DashboardView::_refresh_current_info() {
    return tasks_.start([this] { return refresh_current_info_async_(); }, QStringLiteral("dashboard_refresh_current"),
                        /*soon=*/true);
}
async_core::TaskHandle DashboardView::_refresh_omission_stats() {
    return tasks_.start([this] { return refresh_omission_stats_async_(); },
                        QStringLiteral("dashboard_refresh_omission"), /*soon=*/true);
}
async_core::TaskHandle DashboardView::_refresh_all_data() {
    return tasks_.start([this] { return refresh_all_data_async_(); }, QStringLiteral("dashboard_refresh_all"),
                        /*soon=*/true);
}
async_core::TaskHandle DashboardView::_on_sync_game_changed(const QString& game_name) {
    // The name is captured by value, since the signal's reference need not outlive this call while
    // the coroutine can run later.
    return tasks_.start([this, game_name] { return on_sync_game_changed_async_(game_name); },
                        QStringLiteral("dashboard_sync_game_changed"), /*soon=*/true);
}
async_core::TaskHandle DashboardView::_on_current_game_changed(const QString& game_name) {
    // Read now, while the signal is being delivered. When the coroutine gets to run, the filling
    // may be over and the flag false again, and the page's own first choice would then be reported
    // like a user's.
    const bool report_success = !filling_combos_;
    return tasks_.start(
        [this, game_name, report_success] { return on_current_game_changed_async_(game_name, report_success); },
        QStringLiteral("dashboard_current_game_changed"), /*soon=*/true);
}
async_core::TaskHandle DashboardView::_on_omission_game_changed(const QString& game_name) {
    // Taken at signal time for the same reason as in _on_current_game_changed; it ends up deciding
    // whether refresh_omission_stats_async_ shows its success bars.
    const bool report_success = !filling_combos_;
    return tasks_.start(
        [this, game_name, report_success] { return on_omission_game_changed_async_(game_name, report_success); },
        QStringLiteral("dashboard_omission_game_changed"), /*soon=*/true);
}

// ------------------------------------------------------------------ first load

async_core::Task<> DashboardView::initial_load_async_() {
    // Three outcomes: an unreadable list is reported in a bar, an empty one only in the cards'
    // texts, and a filled one goes on to the combo boxes and the refresh.
    try {
        const std::optional<QStringList> listed = co_await tasks_.alive(dashboard_service->get_game_list());
        if (!listed) {
            kLog.warning("读取游戏列表失败");
            clear_sample_texts_(Games::Unreadable);
            _show_message(unreadable_(QStringLiteral("读取游戏列表失败")), false);
            co_return;
        }
        const QStringList& game_codes = *listed;
        if (game_codes.isEmpty()) {
            kLog.warning("没有可用的游戏数据");
            clear_sample_texts_(Games::None);
            co_return;
        }
        // Comes before the combo boxes are filled, so the refreshes they trigger write over these
        // placeholders and not the other way round.
        clear_sample_texts_(Games::Some);
        {
            // The first choices are the page's own: their refreshes bring
            // their figures without a success bar over the cards.
            filling_combos_ = true;
            // Resets the flag at the end of the block, also if the filling throws. Left set, it
            // would silence the success bars of the user's later choices.
            const ScopeExit filled([this] { filling_combos_ = false; });
            _populate_game_combos(game_codes);
        }
        // refresh_all_data_async_ returns at once without a current game, so this has to come
        // first. It matches the boxes, as a QComboBox selects the first item added to it when it
        // was empty.
        _current_game_code = game_codes.first();
        co_await refresh_all_data_async_();
    } catch (const std::exception& e) {
        kLog.error("初始加载失败: " + std::string(e.what()), true);
    }
}

// Some shows a loading state, None says that there are no games, and Unreadable says that reading
// failed. The draw fields get dashes in all three cases.
void DashboardView::clear_sample_texts_(Games games) {
    // The form's example figures would read as data: until real ones arrive
    // the cards show dashes. A store that could not be read has no "no games".
    const QString none = QStringLiteral("--");
    const bool have_games = games == Games::Some;
    const QString no_games = games == Games::None ? QStringLiteral("暂无游戏") : none;
    ui->PushButton_2->setText(no_games);
    ui->PushButton_3->setText(games == Games::Some   ? QStringLiteral("加载中")
                              : games == Games::None ? QStringLiteral("暂无数据")
                                                     : QStringLiteral("读取失败"));
    ui->PushButton_4->setText(QStringLiteral("最新期号：") + none);
    // Only a list known to be empty justifies a count of 0; while loading or after a failed read
    // the count is unknown.
    ui->HyperlinkButton->setText(games == Games::None ? QStringLiteral("今日同步：0次")
                                                      : QStringLiteral("今日同步：--"));
    ui->PushButton_6->setText(no_games);
    ui->PushButton_7->setText(QStringLiteral("--:--"));
    ui->HyperlinkButton_4->setText(QStringLiteral("最新期号：") + none);
    ui->PushButton_8->setText(QStringLiteral("开奖号码：") + none);
    ui->PushButton_9->setText(QStringLiteral("区块号：") + none);
    // A placeholder shows only while a box has no selection, so it is needed just where no games
    // will be filled in.
    if (!have_games)
        for (QComboBox* box : {static_cast<QComboBox*>(ui->ComboBox), static_cast<QComboBox*>(ui->ComboBox_5),
                               static_cast<QComboBox*>(ui->ComboBox_2)})
            box->setPlaceholderText(games == Games::None ? QStringLiteral("暂无游戏") : QStringLiteral("读取失败"));
}

// Adds the cause when the store is known to be damaged: "读取游戏列表失败" becomes "读取游戏列表失败: 数据库已损坏".
// Otherwise the text is returned unchanged.
QString DashboardView::unreadable_(const QString& what) {
    return store_damage() ? what + QStringLiteral(": 数据库已损坏") : what;
}

// An empty result from a damaged store does not prove that there is no data, so the failure text
// replaces the "none" text in that case.
QString DashboardView::nothing_found_(const QString& none, const QString& what) {
    return store_damage() ? unreadable_(what) : none;
}

void DashboardView::_populate_game_combos(const QStringList& game_codes) {
    try {
        // The casts give the list one element type, which a range-for over a braced list needs.
        for (QComboBox* box : {static_cast<QComboBox*>(ui->ComboBox), static_cast<QComboBox*>(ui->ComboBox_5),
                               static_cast<QComboBox*>(ui->ComboBox_2)}) {
            box->clear();
            // The first item added emits currentTextChanged, before this box's map is stored
            // below. On the first fill, a lookup in between finds no map and goes to the global
            // mapper.
            for (const QString& code : game_codes) box->addItem(game_name_mapper().get_name(code));
            QHash<QString, QString> map;
            // The display name is the key, so if two codes had the same name, the later one in the
            // list would win.
            for (const QString& code : game_codes) map.insert(game_name_mapper().get_name(code), code);
            code_maps_.insert(box, map);
        }
        kLog.debug("填充下拉框: " + QString::number(game_codes.size()) + " 个游戏");
    } catch (const std::exception& e) {
        kLog.error("填充下拉框失败: " + std::string(e.what()), true);
    }
}

// No value means that the box has not been filled yet, which sends callers to the global mapper; a
// map without the wanted name is a different case. The copy is cheap, as QHash shares its data
// implicitly.
std::optional<QHash<QString, QString>> DashboardView::code_map_(const QComboBox* box) const {
    const auto it = code_maps_.constFind(box);
    if (it == code_maps_.constEnd()) return std::nullopt;
    return *it;
}

// ------------------------------------------------------------------ game codes of the combo boxes

QString DashboardView::game_code_of_(const QComboBox* box, const QString& name) const {
    // Once a box has a map, the global mapper is no longer asked: a name missing from the map is
    // returned as it is and so treated as a code.
    if (const auto map = code_map_(box)) return map->value(name, name);
    return game_name_mapper().get_code(name).value_or(name);
}

QString DashboardView::_get_current_game_code() {
    try {
        return game_code_of_(ui->ComboBox_5, ui->ComboBox_5->currentText());
    } catch (const std::exception& e) {
        kLog.error("获取当前游戏代码失败: " + std::string(e.what()), true);
    }
    // Reached only after an exception; an empty combo box does not lead here, as game_code_of_
    // handles its text like any other.
    return _current_game_code.value_or(QString());
}

// Tries in turn the box's own map, the global mapper and the plain text. An empty box or an
// exception gives the current game, or an empty string before one is set, which
// refresh_omission_stats_async_ treats as no game chosen.
QString DashboardView::_get_omission_game_code() {
    try {
        const QString name = ui->ComboBox_2->currentText();
        if (name.isEmpty()) {
            kLog.warning("遗漏统计下拉框为空");
            return _current_game_code.value_or(QString());
        }
        if (const auto map = code_map_(ui->ComboBox_2)) {
            const QString code = map->value(name, name);
            kLog.debug("从下拉框映射获取游戏代码: " + name + " -> " + code);
            return code;
        }
        // An empty code from the mapper counts as no answer, so the name itself is used.
        if (const auto code = game_name_mapper().get_code(name); code && !code->isEmpty()) {
            kLog.debug("从全局映射器获取游戏代码: " + name + " -> " + *code);
            return *code;
        }
        kLog.debug("使用原始值作为游戏代码: " + name);
        return name;
    } catch (const std::exception& e) {
        kLog.error("获取遗漏游戏代码失败: " + std::string(e.what()), true);
    }
    return _current_game_code.value_or(QString());
}

QString DashboardView::get_sync_game_code_() {
    const QString name = ui->ComboBox->currentText();
    // Without a choice in the box the status card follows the current game, and the result is
    // empty if that is not set either.
    if (name.isEmpty()) return _current_game_code.value_or(QString());
    return game_code_of_(ui->ComboBox, name);
}

// ------------------------------------------------------------------ message bar

void DashboardView::_show_message(const QString& message, bool success) { message_bar_(message, success); }

// Returns the bar so that a caller can change or dismiss it later, as the omission refresh does
// with its progress text. The result is null if showing it threw, and the bar can vanish on its
// own, so keep it in a QPointer across an await.
InfoBar* DashboardView::message_bar_(const QString& message, bool success) {
    try {
        if (success) return show_bar(this, InfoBar::Kind::Success, QStringLiteral("成功"), message, 2000);
        return show_bar(this, InfoBar::Kind::Warning, QStringLiteral("提示"), message, 3000);
    } catch (const std::exception& e) {
        kLog.error("显示消息失败: " + std::string(e.what()), true);
    }
    return nullptr;
}
