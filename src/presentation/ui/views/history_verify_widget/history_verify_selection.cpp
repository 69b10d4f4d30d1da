// The game, star and position lists: filled once after the page is built,
// positions kept in step with the star, built-in lists when a service fails.

#include "src/presentation/ui/views/history_verify_widget/history_verify_widget.h"

#include "src/application/game_data/game_data_service.h"
#include "src/application/position/position_service.h"
#include "src/core/logger_manager.h"
#include "ui_history_verify_widget.h"

#include <algorithm>

namespace {
// Fills the choice boxes in a fixed order: games, then stars with their positions, then the
// remembered inputs, which are looked up in those lists. Two maps link what is shown to what the
// code needs: game_code_map gives the code for a game name, which the run looks up, and
// star_index_map gives the star for a row of the star box. Changing the star refills the position
// box from positions_by_star. Each loader handles its own failure with built-in entries, so one
// failing service does not stop the other list.
const Logger kLog = get_logger("src.presentation.ui.views.history_verify_widget");

// Both texts are UTF-8 and are converted when the entries are added.
struct DefaultGame {
    const char* code;
    const char* name;
};
const DefaultGame kDefaultGames[] = {
    {"Ethereum1", "以太坊分分彩"},
    {"TRON1", "波场分分彩"},
    {"Binance1", "币安分分彩"},
};

// Keyed by star. The map keeps its keys in ascending order, which fixes the row of each star in
// the box.
std::map<int, QStringList> default_positions() {
    return {
        {1,
         {QStringLiteral("万位"), QStringLiteral("千位"), QStringLiteral("百位"), QStringLiteral("十位"),
          QStringLiteral("个位")}},
        {2, {QStringLiteral("前二"), QStringLiteral("后二")}},
        {3, {QStringLiteral("前三"), QStringLiteral("中三"), QStringLiteral("后三")}},
        {4, {QStringLiteral("前四"), QStringLiteral("后四")}},
        {5, {QStringLiteral("五星")}},
    };
}

// Plain code-point order, character by character.
bool code_point_less(const QString& a, const QString& b) {
    // Compared as whole code points because QString's own order goes by UTF-16 units, where a
    // character beyond U+FFFF sorts by its surrogates, ahead of U+E000 to U+FFFF. The three-star
    // names come out as 中三 (U+4E2D), 前三 (U+524D), 后三 (U+540E).
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}
}  // namespace

// Runs as a task of the page, one step after another. Saving is switched on only at the end, so
// the changes made by filling the lists cannot overwrite the stored inputs before they are read.
void HistoryVerifyWidget::_load_game_and_position_lists() {
    load_task_ = tasks_.start(
        [this]() -> async_core::Task<> {
            try {
                co_await tasks_.alive(_load_game_list());
                co_await tasks_.alive(_load_position_list());
                kLog.info("游戏和位置列表加载完成");
                // Must come last: the stored choices are found by their text, which works only in
                // filled lists.
                _load_last_settings();
            } catch (const std::exception& e) {
                kLog.exception("加载游戏和位置列表失败: " + std::string(e.what()));
                show_bar(this, InfoBar::Kind::Error, QStringLiteral("加载失败"),
                         QStringLiteral("加载游戏和位置列表失败: ") + QString::fromStdString(e.what()));
            }
            // From here on every change of an input is stored, whatever the loading came to.
            saving_started_ = true;
        },
        QStringLiteral("history_verify_load"), /*soon=*/true);
}

async_core::Task<> HistoryVerifyWidget::_load_game_list() {
    try {
        const std::vector<GameEntry> games = game_data_service->get_available_games();
        kLog.debug("从game_data_service获取到 " + QString::number(games.size()) + " 个游戏");
        ui->ComboBoxLottery->clear();
        game_code_map.clear();
        for (const GameEntry& game : games) {
            ui->ComboBoxLottery->addItem(game.game_name);
            // The run finds the code by the name shown in the box, so the two must be entered
            // together. If two games share a name, the later code stays.
            game_code_map[game.game_name] = game.game_code;
            kLog.debug("  添加游戏: " + game.game_name + " (" + game.game_code + ")");
        }
        kLog.info("加载游戏列表: " + QString::number(games.size()) + "个游戏");
        if (games.empty()) {
            kLog.warning("未获取到游戏配置，使用默认游戏列表");
            _add_default_games();
        }
    } catch (const std::exception& e) {
        kLog.exception("加载游戏列表失败: " + std::string(e.what()));
        _add_default_games();
    }
    // Nothing above suspends; this statement makes the function a coroutine, which the loader can
    // await like the position list.
    co_return;
}

void HistoryVerifyWidget::_add_default_games() {
    for (const DefaultGame& game : kDefaultGames) {
        const QString name = QString::fromUtf8(game.name);
        ui->ComboBoxLottery->addItem(name);
        game_code_map[name] = QString::fromUtf8(game.code);
    }
    kLog.info("使用默认游戏列表");
}

async_core::Task<> HistoryVerifyWidget::_load_position_list() {
    try {
        // Initialised only on first need; a service that is already set up goes straight to its
        // positions.
        if (!position_service->_initialized) {
            auto positions = position_service;  // alive while the page may go
            co_await tasks_.alive(positions->initialize());
        }
        const PositionConfigs all_positions = position_service->get_all_positions();
        positions_by_star.clear();
        // Groups the names by star. The loop over the map below then adds the stars in ascending
        // order, whatever order the service gave.
        for (const auto& [name, config] : all_positions) positions_by_star[config.star].append(name);

        ui->ComboBoxStartRating->clear();
        star_index_map.clear();
        int index = 0;
        for (const auto& [star, names] : positions_by_star) {
            // The item comes first: a change it announces finds no star yet and does nothing.
            ui->ComboBoxStartRating->addItem(QString::number(star) + QStringLiteral("星"));
            star_index_map[index++] = star;
        }
        for (const auto& [i, star] : star_index_map) {
            if (star == 3) {
                ui->ComboBoxStartRating->setCurrentIndex(i);
                break;
            }
        }
        // Called directly, because setCurrentIndex announces nothing when the three-star row is
        // already the current one.
        _load_positions_for_star(3);
        kLog.info("加载位置列表: " + QString::number(all_positions.size()) + "个位置，" +
                  QString::number(positions_by_star.size()) + "个星级");
    } catch (const std::exception& e) {
        kLog.exception("加载位置列表失败: " + std::string(e.what()));
        _add_default_positions();
    }
}

void HistoryVerifyWidget::_add_default_positions() {
    positions_by_star = default_positions();
    ui->ComboBoxStartRating->clear();
    star_index_map.clear();
    int index = 0;
    for (const auto& [star, names] : positions_by_star) {
        ui->ComboBoxStartRating->addItem(QString::number(star) + QStringLiteral("星"));
        star_index_map[index++] = star;
    }
    // Row 2 is the three-star entry: the built-in map holds stars 1 to 5 in order, so rows 0, 1
    // and 2 are stars 1, 2 and 3. Changing that map means changing this number.
    ui->ComboBoxStartRating->setCurrentIndex(2);
    _load_positions_for_star(3);
    kLog.info("使用默认位置列表");
}

// Rebuilds the position box for one star. The box is emptied before the lookup, so an unknown star
// leaves it empty rather than showing another star's positions.
void HistoryVerifyWidget::_load_positions_for_star(int star) {
    ui->ComboBoxPosition->clear();
    const auto found = positions_by_star.find(star);
    if (found == positions_by_star.end()) {
        kLog.warning("未找到" + QString::number(star) + "星的位置配置");
        return;
    }
    // A copy, so sorting leaves the order in positions_by_star alone.
    QStringList names = found->second;
    std::sort(names.begin(), names.end(), code_point_less);
    ui->ComboBoxPosition->addItems(names);
    // Three stars prefer 后三, which sorts last and would not be picked as the first entry. For
    // other stars, or if that name is missing, -1 leads to the first row.
    const int preferred = star == 3 ? ui->ComboBoxPosition->findText(QStringLiteral("后三")) : -1;
    if (preferred >= 0)
        ui->ComboBoxPosition->setCurrentIndex(preferred);
    else if (!names.isEmpty())
        ui->ComboBoxPosition->setCurrentIndex(0);
    kLog.debug("加载" + QString::number(star) + "星位置: " + QString::number(names.size()) + "个");
}

void HistoryVerifyWidget::_on_star_changed(int index) {
    // An emptied box reports row -1, which is not in the map, so it is ignored and the positions
    // stay.
    const auto found = star_index_map.find(index);
    if (found == star_index_map.end() || found->second == 0) return;
    _load_positions_for_star(found->second);
    kLog.debug("切换到" + QString::number(found->second) + "星");
}

// Runs from the timer set in _load_last_settings. The save connections are off while the choice is
// applied, so putting back a stored value does not store it again. A name that the current star
// lacks leaves the selection as it is.
void HistoryVerifyWidget::_restore_position(const QString& position_text) {
    _disconnect_save_signals();
    try {
        const int index = ui->ComboBoxPosition->findText(position_text);
        if (index >= 0) {
            ui->ComboBoxPosition->setCurrentIndex(index);
            kLog.debug("恢复位置选择: " + position_text);
        }
    } catch (const std::exception& e) {
        kLog.exception("恢复位置选择失败: " + std::string(e.what()));
    }
    // Placed after the catch so that saving resumes even when the lookup failed.
    _connect_save_signals();
}
