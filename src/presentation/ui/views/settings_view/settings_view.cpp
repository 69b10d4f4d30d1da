// The page frame: the card column, the tolerant service getters and the
// message bar every card reports through.

#include "src/presentation/ui/views/settings_view/settings_view.h"

#include "src/application/draws/lottery_data_hub.h"
#include "src/application/notification/notification_service.h"
#include "src/application/notification/popup_notification_service.h"
#include "src/application/notification/sound_service.h"
#include "src/infrastructure/cache/cache_manager.h"
#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "src/infrastructure/di/container.h"
#include "src/infrastructure/settings/user_settings.h"
#include "src/presentation/ui/fluent/info_bar.h"
#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/views/page_bar.h"
#include "src/presentation/ui/views/settings_view/settings_view_log.h"

#include <QFile>
#include <QVBoxLayout>

using settings_view::kLog;

// Builds the settings page as one scrolling column and gives the cards their shared helpers. The
// constructor creates the column first, because each card initialiser appends its own card to it,
// and the call order is the order on screen. Card handlers then fetch a service by name when they
// need it, act on it and report through the message bar. Changes kept in the settings file are
// checked by reading that file back. The container is held by reference, so it must outlive the
// page.
SettingsView::SettingsView(DIContainer& container_) : ScrollArea(nullptr), container(container_), tasks_(kLog) {
    main_widget = new QWidget();
    // The scroll area takes ownership of the widget, and with it of the column and the cards later
    // added to it.
    setWidget(main_widget);
    setWidgetResizable(true);

    vBoxLayout = new QVBoxLayout(main_widget);
    vBoxLayout->setContentsMargins(36, 20, 36, 20);
    vBoxLayout->setSpacing(20);

    title_label = new TitleLabel(QStringLiteral("系统设置"), this);
    vBoxLayout->addWidget(title_label);

    _init_appearance_settings();
    _init_api_settings();
    _init_database_settings();
    _init_notification_settings();
    _init_advanced_settings();

    // The stretch has to come last: it takes up spare height below the cards, so they stay
    // together at the top of a tall window.
    vBoxLayout->addStretch();
    kLog.info("设置视图初始化完成");
}

template <class T>
std::shared_ptr<T> SettingsView::get_service_(const std::string& key) const {
    // The lookup runs on every call and nothing is cached, so a service registered after the page
    // was built is still found. As the template body lives in this source file, the other files go
    // through the plain getters below.
    try {
        if (!container.has(key)) return nullptr;
        return container.get<T>(key);
    } catch (const std::exception&) {
        return nullptr;  // a service of another kind under the name counts as none
    }
}

std::shared_ptr<LotteryRepository> SettingsView::_get_lottery_repository() const {
    return get_service_<LotteryRepository>("lottery_repository");
}
std::shared_ptr<LotteryDataHub> SettingsView::_get_lottery_hub() const {
    return get_service_<LotteryDataHub>("lottery_hub");
}
std::shared_ptr<NotificationService> SettingsView::_get_notification_service() const {
    return get_service_<NotificationService>("notification_service");
}
std::shared_ptr<SoundService> SettingsView::_get_sound_service() const {
    return get_service_<SoundService>("sound_service");
}
std::shared_ptr<PopupNotificationService> SettingsView::_get_popup_service() const {
    return get_service_<PopupNotificationService>("popup_notification_service");
}
std::shared_ptr<AsyncDB> SettingsView::get_async_db_() const { return get_service_<AsyncDB>("async_db"); }
std::shared_ptr<CacheManager> SettingsView::get_cache_manager_() const {
    return get_service_<CacheManager>("cache_manager");
}

void SettingsView::_notify(const QString& message, bool success) {
    show_bar(this, success ? InfoBar::Kind::Success : InfoBar::Kind::Error,
             success ? QStringLiteral("成功") : QStringLiteral("错误"), message, 3000, InfoBarPosition::TOP_RIGHT);
}

bool SettingsView::stored_(const QString& key, const nlohmann::ordered_json& value) {
    try {
        // Reads the file again instead of asking the settings object, whose values in memory would
        // not reveal a failed write.
        QFile file(get_user_settings().settings_file());
        if (!file.open(QIODevice::ReadOnly)) return false;
        const auto on_disk = nlohmann::ordered_json::parse(file.readAll().toStdString());
        const nlohmann::ordered_json* node = &on_disk;
        // Walks one object level per dotted part: "api.api_key" goes to the member "api", then to
        // "api_key" inside it. A missing part, or a parent that is not an object, ends the walk
        // with false.
        for (const QString& part : key.split(QLatin1Char('.'))) {
            if (!node->is_object() || !node->contains(part.toStdString())) return false;
            node = &node->at(part.toStdString());
        }
        // The value must match as well as the key, so an older value left behind by a failed save
        // does not pass.
        return *node == value;
    } catch (const std::exception& e) {
        kLog.error(std::string("读取用户设置文件失败: ") + e.what());
        return false;
    }
}
