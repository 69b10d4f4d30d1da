/*
 * Builds a flyout form for editing a notification message template and an on/off switch per game,
 * and passes the result on by signal. The code-to-switch map ties the parts together: set_games
 * fills it, and loading, reading and select-all work through it. Call set_games before
 * set_settings, because stored flags only reach switches that already exist. Saving takes a
 * snapshot of the widgets, emits it and closes after a delay, while cancelling emits and closes at
 * once.
 */
#include "src/presentation/ui/components/notice_settings_drawer.h"

#include "src/core/logger_manager.h"
#include "src/core/utils/py_compat.h"
#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/fluent/scroll_areas.h"
#include "src/presentation/ui/fluent/text_inputs.h"
#include "src/presentation/ui/fluent/toggles.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const Logger kLog = get_logger("src.presentation.ui.components.notice_settings_drawer");

}  // namespace

// ------------------------------------------------------------------ settings

ConfigValue NoticeSettings::to_config() const {
    // The template key is left out when no template is set, while enabled_games is written even
    // when it is an empty map. A reader can thus tell an unset template from an empty one.
    ConfigValue out = ConfigValue::map();
    if (message_template) out.set("message_template", message_template->toStdString());
    ConfigValue games = ConfigValue::map();
    for (const auto& [code, on] : enabled_games) games.set(code.toStdString(), on);
    out.set("enabled_games", std::move(games));
    return out;
}

// Goes through to_config, so the text has the same keys and omissions as the stored form.
QString NoticeSettings::to_text() const { return QString::fromStdString(py_repr(to_config())); }

// ------------------------------------------------------------------ drawer

const QStringList NoticeSettingsDrawer::kPlaceholders = {
    QStringLiteral("{彩种}"),     QStringLiteral("{位置}"), QStringLiteral("{形态}"),   QStringLiteral("{当前遗漏}"),
    QStringLiteral("{最大遗漏}"), QStringLiteral("{期号}"), QStringLiteral("{开奖号}"), QStringLiteral("{开奖时间}"),
};

// Each placeholder used here also appears in kPlaceholders, so a user who deletes one can put it
// back with its button.
const QString NoticeSettingsDrawer::kInitialTemplate =
    QStringLiteral("当前{彩种}：{开奖号}-{位置}{形态}最大遗漏：{最大遗漏}");

// The widgets must exist before the signals are connected, since _connect_signals uses the button
// pointers that _init_ui sets.
NoticeSettingsDrawer::NoticeSettingsDrawer(QWidget* parent) : FlyoutViewBase(parent) {
    _init_ui();
    _connect_signals();
}

void NoticeSettingsDrawer::_init_ui() {
    setFixedWidth(520);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    layout->setContentsMargins(20, 20, 20, 20);

    layout->addWidget(new CaptionLabel(QStringLiteral("消息模板："), this));
    message_template_edit = new PlainTextEdit(this);
    message_template_edit->setMinimumHeight(80);
    message_template_edit->setMaximumHeight(80);
    message_template_edit->setPlainText(kInitialTemplate);
    layout->addWidget(message_template_edit);

    layout->addWidget(new BodyLabel(QStringLiteral("可用占位："), this));
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    for (int i = 0; i < kPlaceholders.size(); ++i) {
        // A copy per pass, captured by value below, so each button keeps its own text after the
        // loop ends.
        const QString placeholder = kPlaceholders[i];
        auto* button = new ToolButton(this);
        button->setText(placeholder);
        button->setFixedHeight(28);
        connect(button, &QToolButton::clicked, this, [this, placeholder] { _insert_placeholder(placeholder); });
        row->addWidget(button);
        // Four buttons fill a row. With the eight placeholders, rows are added at i = 3 and i = 7,
        // and a new empty row is started after each.
        if ((i + 1) % 4 == 0) {
            layout->addLayout(row);
            row = new QHBoxLayout();
            row->setSpacing(8);
        }
    }
    // A partly filled last row still has to be added. An empty one, as after eight buttons, was
    // never given to a layout and has no parent, so it must be deleted here.
    if (row->count() > 0)
        layout->addLayout(row);
    else
        delete row;

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    header->addWidget(new BodyLabel(QStringLiteral("彩种通知开关"), this));
    header->addStretch(1);
    _select_all_btn = new PushButton(QStringLiteral("全选"), this);
    _select_all_btn->setFixedHeight(28);
    header->addWidget(_select_all_btn);
    layout->addLayout(header);

    auto* hint = new CaptionLabel(QStringLiteral("关闭后该彩种遗漏提醒将不再通知，下拉框也不显示"), this);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    _game_scroll = new ScrollArea(this);
    _game_scroll->setWidgetResizable(true);
    _game_scroll->setMinimumHeight(120);
    _game_scroll->setMaximumHeight(200);
    // Created without a parent because setWidget takes ownership. The grid is installed before
    // that call so the scroll area can size the container from its layout.
    _game_container = new QWidget();
    _game_grid = new QGridLayout(_game_container);
    _game_grid->setSpacing(6);
    _game_grid->setContentsMargins(4, 4, 4, 4);
    _game_scroll->setWidget(_game_container);
    layout->addWidget(_game_scroll);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    save_button = new PrimaryPushButton(QStringLiteral("保存"), this);
    cancel_button = new PushButton(QStringLiteral("取消"), this);
    buttons->addWidget(save_button);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);
    layout->addStretch(1);
}

void NoticeSettingsDrawer::_connect_signals() {
    connect(_select_all_btn, &QPushButton::clicked, this, [this] { _toggle_all_games(); });
    connect(save_button, &QPushButton::clicked, this, [this] { _on_save(); });
    connect(cancel_button, &QPushButton::clicked, this, [this] { _on_cancel(); });
}

// Rebuilds the grid from scratch, with every switch on, so earlier choices are lost unless
// set_settings is called again.
void NoticeSettingsDrawer::set_games(const std::vector<GameEntry>& games) {
    // Cleared before the cells are deleted, so the map never holds a pointer to a destroyed
    // switch.
    _game_switches.clear();
    while (QLayoutItem* item = _game_grid->takeAt(0)) {
        delete item->widget();  // a game's cell, with its name and switch
        delete item;
    }
    int row = 0;
    int column = 0;
    for (const GameEntry& game : games) {
        const QString code = game.game_code;
        // The code is the map key, so an entry without one gets no cell. Skipping before the
        // column advances leaves no gap in the grid.
        if (code.isEmpty()) continue;
        const QString name = game.game_name.isEmpty() ? code : game.game_name;
        auto* cell = new QWidget(_game_container);
        auto* cell_layout = new QHBoxLayout(cell);
        cell_layout->setSpacing(4);
        cell_layout->setContentsMargins(0, 0, 0, 0);
        auto* label = new BodyLabel(name, cell);
        label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto* sw = new SwitchButton(cell);
        sw->setChecked(true);
        cell_layout->addWidget(label);
        cell_layout->addWidget(sw);
        _game_grid->addWidget(cell, row, column);
        _game_switches.insert_or_assign(code, sw);
        // Two cells per row: the first three games land at (0,0), (0,1) and (1,0).
        if (++column == 2) {
            column = 0;
            ++row;
        }
    }
}

// Applies only what the settings contain. Without a template the current text stays, a game
// missing from the settings keeps its switch state, and a code without a switch is ignored.
void NoticeSettingsDrawer::set_settings(const NoticeSettings& settings) {
    if (settings.message_template) message_template_edit->setPlainText(*settings.message_template);
    for (const auto& [code, sw] : _game_switches)
        if (const bool* on = settings.enabled_games.find(code)) sw->setChecked(*on);
}

// Reads the live widgets, so unsaved edits are included. The template is always set here, even to
// an empty string, and only games with a switch are listed.
NoticeSettings NoticeSettingsDrawer::get_settings() const {
    NoticeSettings out;
    out.message_template = message_template_edit->toPlainText();
    for (const auto& [code, sw] : _game_switches) out.enabled_games.insert_or_assign(code, sw->isChecked());
    return out;
}

void NoticeSettingsDrawer::_insert_placeholder(const QString& placeholder) {
    // textCursor returns a copy, so inserting through it changes the document but not the visible
    // caret. Setting it back moves the caret behind the new text, and a second click then
    // continues from there. Selected text is replaced.
    QTextCursor cursor = message_template_edit->textCursor();
    cursor.insertText(placeholder);
    message_template_edit->setTextCursor(cursor);
}

// Switches everything off only if everything is on. With on, off, on, the first click turns all
// three on and the next turns all three off.
void NoticeSettingsDrawer::_toggle_all_games() {
    if (_game_switches.empty()) return;
    // The state is worked out over all switches before any is changed, since changing them in the
    // same pass would alter the answer midway.
    bool all_on = true;
    for (const auto& [code, sw] : _game_switches) all_on = all_on && sw->isChecked();
    for (const auto& [code, sw] : _game_switches) sw->setChecked(!all_on);
}

void NoticeSettingsDrawer::_on_save() {
    // One snapshot serves both the signal and the log, so they report the same values even if a
    // receiver changes the widgets.
    const NoticeSettings settings = get_settings();
    Q_EMIT settingsSaved(settings);
    kLog.info("设置已保存: " + settings.to_text());
    // The drawer stays usable until it closes; a drawer gone by then is left alone.
    QTimer::singleShot(kSaveCloseDelayMs, this, [this] { _close_flyout(); });
}

// Unlike saving, this passes no settings along and closes without a delay. Receivers are notified
// before the flyout starts to close.
void NoticeSettingsDrawer::_on_cancel() {
    Q_EMIT settingsCancelled();
    kLog.info("设置已取消");
    _close_flyout();
}

// Shared by the cancel path and the delayed save path; the log line is written only when
// closeEnclosingFlyout returns true.
void NoticeSettingsDrawer::_close_flyout() {
    if (closeEnclosingFlyout()) kLog.debug("抽屉已关闭");
}
