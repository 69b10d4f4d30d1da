// Remembered inputs: the six inputs are stored together in the user-settings
// section "history_verify" on every change and put back at start.

#include "src/presentation/ui/views/history_verify_widget/history_verify_widget.h"

#include "src/core/logger_manager.h"
#include "src/infrastructure/settings/user_settings.h"
#include "ui_history_verify_widget.h"

#include <QTimer>

namespace {
// Copies the inputs between the boxes and one JSON section, as the texts shown. Every save writes
// the whole section. The restore looks each text up in its list and skips those it does not find,
// with the save connections off meanwhile. save_connections_ holds the handles and also tells
// whether saving is connected, so disconnecting and connecting must go through the two methods at
// the end.
const Logger kLog = get_logger("src.presentation.ui.views.history_verify_widget");
const QString kSection = QStringLiteral("history_verify");

// Throws if the key is missing or its value is not a string. The restore checks for the key first,
// and a value of another type ends it through its catch.
QString text_of(const UserSettings::Json& section, const char* key) {
    return QString::fromStdString(section.at(key).get<std::string>());
}
}  // namespace

void HistoryVerifyWidget::_save_current_settings() {
    // Stays off until the loading task has finished, since filling the boxes changes them too.
    if (!saving_started_) return;
    try {
        UserSettings::Json settings = UserSettings::Json::object();
        settings["numbers"] = ui->TextEdit->toPlainText().toStdString();
        settings["game"] = ui->ComboBoxLottery->currentText().toStdString();
        settings["star"] = ui->ComboBoxStartRating->currentText().toStdString();
        settings["position"] = ui->ComboBoxPosition->currentText().toStdString();
        settings["period_count"] = ui->EditableComboBoxNumber->currentText().toStdString();
        settings["page_size"] = ui->EditableComboBoxNum2->currentText().toStdString();
        // Taken before the move below, which gives the contents away. Invalid UTF-8 is replaced in
        // the log text instead of making the dump throw.
        const std::string shown = settings.dump(-1, ' ', false, UserSettings::Json::error_handler_t::replace);
        user_settings.set_section(kSection, std::move(settings));
        kLog.debug("已保存历史验证设置: " + shown);
    } catch (const std::exception& e) {
        kLog.exception("保存设置失败: " + std::string(e.what()));
    }
}

// Puts the stored inputs back, the star before the position because the star decides which
// positions are listed. A failure midway keeps what was already restored and leaves the rest at
// its current values.
void HistoryVerifyWidget::_load_last_settings() {
    // Tells the end of the function whether the connections were taken off here; the early return
    // for an empty section leaves them untouched.
    bool disconnected = false;
    try {
        const UserSettings::Json section = user_settings.get_section(kSection);
        if (!section.is_object() || section.empty()) {
            kLog.info("没有找到上次的设置，使用默认值");
            return;
        }
        kLog.info("加载上次的设置: " + section.dump(-1, ' ', false, UserSettings::Json::error_handler_t::replace));
        // Otherwise each restored box could trigger a save of a half-restored set, with old values
        // in the boxes still to come.
        _disconnect_save_signals();
        disconnected = true;

        if (section.contains("numbers")) {
            const QString numbers = text_of(section, "numbers");
            if (!numbers.isEmpty()) {
                ui->TextEdit->setPlainText(numbers);
                _update_number_count();
            }
        }
        if (section.contains("game")) {
            const QString game_name = text_of(section, "game");
            // findText gives -1 for a game that is no longer offered, and the current choice then
            // stays. The star, the period count and the page size follow the same rule.
            if (const int index = ui->ComboBoxLottery->findText(game_name); index >= 0) {
                ui->ComboBoxLottery->setCurrentIndex(index);
                kLog.debug("恢复游戏选择: " + game_name);
            }
        }
        if (section.contains("star")) {
            const QString star_text = text_of(section, "star");
            if (const int index = ui->ComboBoxStartRating->findText(star_text); index >= 0) {
                ui->ComboBoxStartRating->setCurrentIndex(index);
                // Called by hand because a star that is already current announces no change, yet
                // the positions must match it.
                _on_star_changed(index);
                kLog.debug("恢复星级选择: " + star_text);
            }
        }
        if (section.contains("position")) {
            // With the page as context, the timer's call is dropped if the page is destroyed
            // first. The text is captured by value because the section is gone by then.
            const QString position_text = text_of(section, "position");
            // Applied once this restore has ended, to the list refilled for the restored star.
            QTimer::singleShot(100, this, [this, position_text] { _restore_position(position_text); });
        }
        if (section.contains("period_count")) {
            const QString period_text = text_of(section, "period_count");
            if (const int index = ui->EditableComboBoxNumber->findText(period_text); index >= 0) {
                ui->EditableComboBoxNumber->setCurrentIndex(index);
                kLog.debug("恢复验证期数: " + period_text);
            }
        }
        if (section.contains("page_size")) {
            const QString page_size_text = text_of(section, "page_size");
            if (const int index = ui->EditableComboBoxNum2->findText(page_size_text); index >= 0) {
                ui->EditableComboBoxNum2->setCurrentIndex(index);
                // Set along with the box, so the next run already passes this size to the service;
                // no table is drawn here.
                page_size = page_size_text.toInt();
                kLog.debug("恢复每页条数: " + page_size_text);
            }
        }
        kLog.info("✅ 已恢复上次的设置");
    } catch (const std::exception& e) {
        if (disconnected) _connect_save_signals();
        kLog.exception("加载上次设置失败: " + std::string(e.what()));
        return;
    }
    if (disconnected) _connect_save_signals();
}

// Cuts only the connections held in the list, so other handlers of the same signals keep working.
// Clearing the list is what lets _connect_save_signals connect again.
void HistoryVerifyWidget::_disconnect_save_signals() {
    for (const QMetaObject::Connection& connection : save_connections_) QObject::disconnect(connection);
    save_connections_.clear();
}

void HistoryVerifyWidget::_connect_save_signals() {
    if (!save_connections_.empty()) return;  // connected twice, every change would be stored twice
    try {
        save_connections_.push_back(
            connect(ui->TextEdit, &QTextEdit::textChanged, this, &HistoryVerifyWidget::_save_current_settings));
        // The casts give the list one element type. In a box that can be edited,
        // currentTextChanged also reports typed text, so typing is stored as well as choosing.
        for (QComboBox* box :
             {static_cast<QComboBox*>(ui->ComboBoxLottery), static_cast<QComboBox*>(ui->ComboBoxStartRating),
              static_cast<QComboBox*>(ui->ComboBoxPosition), static_cast<QComboBox*>(ui->EditableComboBoxNumber),
              static_cast<QComboBox*>(ui->EditableComboBoxNum2)})
            save_connections_.push_back(
                connect(box, &QComboBox::currentTextChanged, this, [this] { _save_current_settings(); }));
    } catch (const std::exception& e) {
        kLog.exception("连接保存信号失败: " + std::string(e.what()));
    }
}
