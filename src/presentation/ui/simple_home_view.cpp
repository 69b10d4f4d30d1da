// The home window as a whole: construction order, the game list, the game
// selector, the wiring of the form and the reaction to another game.

#include "src/presentation/ui/simple_home_view.h"

#include "src/application/draws/lottery_data_hub.h"
#include "src/core/logger_manager.h"
#include "src/core/utils/py_compat.h"
#include "src/infrastructure/di/container.h"
#include "src/presentation/ui/main_window.h"
#include "src/presentation/ui/simple_home_view_log.h"
#include "src/presentation/ui/xml/simple_home_ui.h"

#include <QTimer>

#include <stdexcept>

using simple_home::kLog;

// The order of the steps matters. The window properties come before setupUi because they take the
// height limit from the untouched initial size. The refresh button needs the form's frame04, and
// _connect_signals needs the refresh and window buttons to exist. The selector is filled last,
// with its signal already connected; that starts no load, because the first game is already
// current_game.
SimpleHomeView::SimpleHomeView(DIContainer& container_) : QWidget(nullptr), container(container_), tasks_(kLog) {
    lottery_hub = container.get<LotteryDataHub>("lottery_hub");
    main_window = nullptr;
    games = _load_games_from_config();
    if (!games.empty()) current_game = games.begin()->first;
    corner_radius = 15;
    drag_position.reset();
    _init_window_properties();
    ui = std::make_unique<Ui_Form>();
    ui->setupUi(this);
    _setup_refresh_button();
    _setup_rounded_corners();
    _setup_window_controls();
    setup_notice_area_();
    _connect_signals();
    _init_game_selector();
    // The first load waits until the event loop runs, so the window can appear before it begins.
    // With this as context object, Qt drops the timer if the view is destroyed first.
    QTimer::singleShot(100, this, [this] { _load_initial_lottery_data(); });
    kLog.info("SimpleHomeView initialized, loaded " + std::to_string(games.size()) + " games");
}

// A set provider is taken as the sign that main_window belongs to someone else.
SimpleHomeView::~SimpleHomeView() {
    // A full window built by this view alone goes with it.
    if (main_window && !main_window_provider_) delete main_window;
}

// Call this before the full window is first opened: the destructor judges ownership by whether a
// provider is set at that time, not by where main_window came from.
void SimpleHomeView::set_main_window_provider(std::function<MainWindow*()> provider) {
    main_window_provider_ = std::move(provider);
}

// The insertion order is also the selector order, so after a fallback Ethereum1 becomes the
// current game.
OrderedMap<QString, QString> SimpleHomeView::builtin_games() {
    OrderedMap<QString, QString> games;
    games.insert_or_assign(QStringLiteral("Ethereum1"), QStringLiteral("以太坊分分彩"));
    games.insert_or_assign(QStringLiteral("TRON1"), QStringLiteral("TRON 分分快三"));
    games.insert_or_assign(QStringLiteral("Binance1"), QStringLiteral("Binance 分分快三"));
    return games;
}

// One malformed entry discards everything read so far: with two good games and a third that is not
// a map, the result is the built-in list, not the two. A missing or empty section, or one with
// every game disabled, is no error and gives an empty map, which leaves current_game unset.
OrderedMap<QString, QString> SimpleHomeView::_load_games_from_config() {
    OrderedMap<QString, QString> games;
    try {
        const std::shared_ptr<const ConfigValue> config = container.config();
        if (!config || !config->is_map()) throw std::runtime_error("配置不是映射");
        const ConfigValue* section = config->find("games");
        // Declared outside the if below, because section may point to it for the whole loop.
        const ConfigValue empty = ConfigValue::map();
        if (!section) section = &empty;
        if (!section->is_map()) throw std::runtime_error("games 不是映射: " + py_repr(*section));
        for (const auto& [key, entry] : section->as_map()) {
            if (!entry.is_map()) throw std::runtime_error("游戏配置不是映射: " + py_repr(key));
            const ConfigValue* enabled = entry.find("enabled");
            // A game without an enabled key counts as enabled; only a present, falsy value leaves
            // it out.
            if (enabled && !py_truthy(*enabled)) continue;
            const QString code = QString::fromStdString(py_str(key));
            const ConfigValue* name = entry.find("name");
            // A game without a name is shown by its code.
            games.insert_or_assign(code, name ? QString::fromStdString(py_str(*name)) : code);
        }
        kLog.info("Loaded " + std::to_string(games.size()) + " games from config");
        return games;
    } catch (const std::exception& e) {
        kLog.error(std::string("加载游戏配置失败: ") + e.what(), true);
        return builtin_games();
    }
}

// Runs once, from the constructor; a second call would connect the lambdas again and each click
// would act twice.
void SimpleHomeView::_connect_signals() {
    connect(ui->SelectGamesBox, &QComboBox::currentIndexChanged, this, &SimpleHomeView::_on_game_index_changed);
    connect(refresh_btn, &QToolButton::clicked, this, [this] { _on_refresh_clicked(); });
    connect(ui->ViewHistoryBtn, &QPushButton::clicked, this, [this] { _on_view_history_clicked(); });
    connect(ui->ListeningTaskBtn, &QPushButton::clicked, this, [this] { _on_listening_task_clicked(); });
    connect(ui->AddTaskBtn, &QPushButton::clicked, this, [this] { _on_add_task_clicked(); });
    connect(ui->SettingBtn, &QPushButton::clicked, this, [this] { _on_setting_clicked(); });
    if (minimize_btn) connect(minimize_btn, &QToolButton::clicked, this, &QWidget::showMinimized);
    if (close_btn) connect(close_btn, &QToolButton::clicked, this, &QWidget::close);
    _connect_signal_bus();
}

void SimpleHomeView::_init_game_selector() {
    ComboBox* box = ui->SelectGamesBox;
    box->clear();
    if (games.empty()) {
        kLog.warning("No available games");
        return;
    }
    for (const auto& [code, name] : games) {
        box->addItem(name);
        const int index = box->count() - 1;
        // The code travels as item data because _game_changed identifies a game by it; the visible
        // text serves only for display and logs.
        box->setItemData(index, code);
        kLog.debug("添加游戏: " + name.toStdString() + " (" + code.toStdString() + "), index=" + std::to_string(index));
    }
    box->setCurrentIndex(0);
    kLog.info("Game selector initialized, total " + std::to_string(games.size()) + " games");
}

void SimpleHomeView::_on_game_index_changed(int index) {
    // The index is captured by value and passed by value into the coroutine, so it stays valid
    // when the signal handler has returned.
    tasks_.start([this, index] { return _game_changed(index); }, QStringLiteral("home_game_changed"), true);
}

async_core::Task<> SimpleHomeView::_game_changed(int index) {
    kLog.debug("_on_game_index_changed 被调用，index=" + std::to_string(index));
    if (index < 0) {
        kLog.debug("Index < 0, ignored");
        co_return;
    }
    const QString code = ui->SelectGamesBox->itemData(index).toString();
    const QString name = ui->SelectGamesBox->itemText(index);
    kLog.debug("获取到游戏: " + name.toStdString() + " (" + code.toStdString() +
               "), 当前游戏: " + simple_home::code_text(current_game));
    // Selecting the current game again, or an item that has no code yet, loads nothing. From
    // Ethereum1 to TRON1 the codes differ, so current_game becomes TRON1 before the first wait,
    // and loads that resume later already see the new choice.
    if (!code.isEmpty() && (!current_game || code != *current_game)) {
        current_game = code;
        kLog.info("切换游戏: " + name.toStdString() + " (" + code.toStdString() + ")");
        _show_loading_state();
        co_await _load_latest_data(true);
        co_return;
    }
    kLog.debug("游戏未变化或游戏代码为空，不切换");
}
