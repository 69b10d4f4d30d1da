// The title and toolbar sections, the start-up load of the game and position
// lists, the three selectors and the selection line.

#include "src/application/game_data/game_data_service.h"
#include "src/application/position/position_service.h"
#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/fluent/cards.h"
#include "src/presentation/ui/fluent/combo_box.h"
#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/fluent/progress_bar.h"
#include "src/presentation/ui/views/pattern_view/pattern_view.h"
#include "src/presentation/ui/views/pattern_view/pattern_view_log.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

using pattern_rows::AnalysisSummary;
using pattern_rows::PatternRow;
using pattern_view::kLog;

namespace {
// Names and codes are kept as raw UTF-8 literals so that the table can be constexpr;
// _add_default_games turns them into QString when it fills the combo.
struct FallbackGame {
    const char* name;
    const char* code;
};
constexpr FallbackGame kFallbackGames[] = {{"重庆时时彩", "cqssc"}, {"新疆时时彩", "xjssc"}, {"天津时时彩", "tjssc"}};

// Keeps an entry without data apart from one whose data is text: an invalid or null variant gives
// nullopt, anything else its string form. That string may still be empty, so callers test for
// empty text as well as for a missing value.
std::optional<QString> data_text(const QVariant& data) {
    if (!data.isValid() || data.isNull()) return std::nullopt;
    return data.toString();
}
}  // namespace

// Builds the header row and the status card and hands both to the parent layout. The label texts
// set here are starting values: _update_selection_status later overwrites the first one through
// the member pointer.
void PatternView::_create_title_section(QVBoxLayout* parent_layout) {
    auto* row = new QHBoxLayout();
    auto* titles = new QVBoxLayout();
    title_label = new TitleLabel(QStringLiteral("形态分析工作台"));
    subtitle_label = new CaptionLabel(
        QStringLiteral("先完成本次分析，再查看复盘统计。把高遗漏形态、风险等级和后续动作放到同一个工作面。"));
    titles->addWidget(title_label);
    titles->addWidget(subtitle_label);
    row->addLayout(titles);
    // The stretch takes the spare width, which holds the titles to the left and the refresh button
    // to the right edge.
    row->addStretch();
    refresh_btn = new PushButton(FluentIcon::SYNC, QStringLiteral("刷新"));
    row->addWidget(refresh_btn);
    parent_layout->addLayout(row);

    auto* status_card = new CardWidget();
    auto* status_layout = new QHBoxLayout(status_card);
    status_layout->setContentsMargins(16, 12, 16, 12);
    status_layout->setSpacing(20);
    selection_status_label = new BodyLabel(QStringLiteral("当前分析对象：未选择"));
    analysis_status_label = new BodyLabel(QStringLiteral("分析状态：等待首次分析"));
    last_refresh_label = new CaptionLabel(QStringLiteral("复盘统计：未加载"));
    // Equal stretch factors let the three labels share the card's width evenly.
    status_layout->addWidget(selection_status_label, 1);
    status_layout->addWidget(analysis_status_label, 1);
    status_layout->addWidget(last_refresh_label, 1);
    parent_layout->addWidget(status_card);
}

// Creates the selectors that the loaders and the change handlers dereference without a check, so
// it has to run before any of them. The game and position combos start empty; only the time range
// has fixed entries.
void PatternView::_create_toolbar_section(QVBoxLayout* parent_layout) {
    auto* toolbar = new CardWidget();
    auto* layout = new QHBoxLayout(toolbar);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(12);
    game_combo = new ComboBox();
    game_combo->setMinimumWidth(220);
    game_combo->setPlaceholderText(QStringLiteral("选择彩种"));
    position_combo = new ComboBox();
    position_combo->setMinimumWidth(180);
    position_combo->setPlaceholderText(QStringLiteral("选择分析位置"));
    time_range_combo = new ComboBox();
    for (const char* range : {"今日", "7天", "30天", "全部"}) time_range_combo->addItem(QString::fromUtf8(range));
    // Set after the entries exist, with the same spelling as the third one, so that the page
    // starts on the 30 day range.
    time_range_combo->setCurrentText(QStringLiteral("30天"));
    analyze_btn = new PushButton(FluentIcon::PLAY, QStringLiteral("开始分析"));

    layout->addWidget(new BodyLabel(QStringLiteral("彩种")));
    layout->addWidget(game_combo);
    layout->addWidget(new BodyLabel(QStringLiteral("位置")));
    layout->addWidget(position_combo);
    layout->addWidget(new BodyLabel(QStringLiteral("统计范围")));
    layout->addWidget(time_range_combo);
    layout->addStretch();
    layout->addWidget(analyze_btn);
    parent_layout->addWidget(toolbar);

    progress_bar = new ProgressBar();
    progress_bar->hide();
    parent_layout->addWidget(progress_bar);
}

// Fills both lists first, then picks the first entry of each, reads its data into the current
// values, refreshes the status line and only then awaits the statistics. The two list loaders
// handle their own std::exception, so a failure there does not stop the later steps.
async_core::Task<> PatternView::load_initial_data_async_() {
    try {
        _load_game_list();
        _load_position_list();
        if (game_combo->count() > 0) {
            game_combo->setCurrentIndex(0);
            // The code is taken from the item data, not from the visible name: with the fallback
            // list, index 0 shows 重庆时时彩 and yields "cqssc".
            _current_game_code = data_text(game_combo->currentData());
        }
        if (position_combo->count() > 0) {
            position_combo->setCurrentIndex(0);
            _current_position = data_text(position_combo->currentData());
        }
        _update_selection_status();
        // One of the two values is enough to load. value_or makes a missing value count like an
        // empty one, so with both lists empty no statistics are requested.
        if (_current_game_code.value_or(QString()).size() > 0 || _current_position.value_or(QString()).size() > 0)
            co_await _load_stats_data();
    } catch (const std::exception& e) {
        const QString message = QStringLiteral("加载初始数据失败: ") + QString::fromStdString(e.what());
        kLog.error(message, true);
        _show_error_message(message);
    }
}

// Entries come from the game service; the fixed games step in when it returns an empty list or
// throws.
void PatternView::_load_game_list() {
    try {
        const std::vector<GameEntry> games = game_data_service->get_available_games();
        game_combo->clear();
        if (games.empty()) {
            _add_default_games();
            return;
        }
        for (const GameEntry& game : games) {
            if (game.game_code.isEmpty() || game.game_name.isEmpty()) continue;
            // The count before adding is the index the new item will get. A loop counter would
            // drift after a skipped game: if the second of three is skipped, the third still lands
            // on index 1.
            const int index = game_combo->count();
            game_combo->addItem(game.game_name);
            game_combo->setItemData(index, game.game_code);
        }
    } catch (const std::exception& e) {
        kLog.error("加载游戏列表失败: " + std::string(e.what()), true);
        _add_default_games();
    }
}

void PatternView::_add_default_games() {
    for (const FallbackGame& game : kFallbackGames) {
        const int index = game_combo->count();
        game_combo->addItem(QString::fromUtf8(game.name));
        game_combo->setItemData(index, QString::fromUtf8(game.code));
    }
}

// The service is asked before the combo is cleared, so an exception leaves the present entries in
// place. Positions have no fallback list: if the first load fails, the combo stays empty and
// _current_position stays unset.
void PatternView::_load_position_list() {
    try {
        const PositionConfigs positions = position_service->get_all_positions();
        position_combo->clear();
        for (const auto& [name, config] : positions) {
            const int index = position_combo->count();
            // The star level is for display only. The bare name goes into the item data, and that
            // is what _current_position receives: an entry shown as "万千 (2星)" yields "万千".
            position_combo->addItem(name + " (" + QString::number(config.star) + "星)");
            position_combo->setItemData(index, name);
        }
    } catch (const std::exception& e) {
        kLog.error("加载位置列表失败: " + std::string(e.what()), true);
    }
}

// The current code is stored before the await, so the status line and the statistics both work
// from the new game. Without a usable code only the status line changes.
async_core::Task<> PatternView::on_game_changed_async_() {
    _current_game_code = data_text(game_combo->currentData());
    _update_selection_status();
    if (_current_game_code && !_current_game_code->isEmpty()) co_await _load_stats_data();
}

// A new position changes the stored value and the status line but loads no statistics. The
// co_return makes this a coroutine although nothing is awaited.
async_core::Task<> PatternView::on_position_changed_async_() {
    _current_position = data_text(position_combo->currentData());
    _update_selection_status();
    co_return;
}

// Shows the visible combo texts, not the stored values, so the position appears with its star
// level, as in "重庆时时彩 / 万千 (2星)". An empty list reads 未选择.
void PatternView::_update_selection_status() {
    const QString game = game_combo->count() > 0 ? game_combo->currentText() : QStringLiteral("未选择");
    const QString position = position_combo->count() > 0 ? position_combo->currentText() : QStringLiteral("未选择");
    selection_status_label->setText(QStringLiteral("当前分析对象：") + game + " / " + position);
}
