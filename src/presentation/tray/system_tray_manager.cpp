#include "src/presentation/tray/system_tray_manager.h"

#include "src/core/app_identity.h"
#include "src/core/logger_manager.h"
#include "src/presentation/ui/fluent/fluent_icon.h"

#include <QAction>

#include <algorithm>

namespace {
const Logger kLog = get_logger("src.presentation.tray.system_tray_manager");

QIcon app_icon_or_fallback() {
    QIcon icon = get_app_icon();
    return icon.isNull() ? fluentIcon(FluentIcon::APPLICATION) : icon;
}

// A name in quotes (“云端同步”, the button to press) is not broken across two
// lines of a narrow balloon (at 2x scale): word joiners hold its characters
// together where the balloon wraps the text.
QString balloon_text(const QString& message) {
    constexpr qsizetype kLongestName = 16;  // a longer quote may break: it would not fit a line
    QString text;
    text.reserve(message.size());
    qsizetype from = 0;
    for (qsizetype open = message.indexOf(QChar(0x201C)); open >= 0; open = message.indexOf(QChar(0x201C), from)) {
        const qsizetype close = message.indexOf(QChar(0x201D), open + 1);
        if (close < 0) break;
        text += message.mid(from, open + 1 - from);
        const QString name = message.mid(open + 1, close - open - 1);
        if (name.size() <= kLongestName && !name.contains(u'\n')) {
            for (qsizetype i = 0; i < name.size(); ++i) {
                if (i > 0 && !name[i].isLowSurrogate()) text += QChar(0x2060);
                text += name[i];
            }
        } else {
            text += name;
        }
        from = close;
    }
    text += message.mid(from);
    return text;
}
}  // namespace

SystemTrayManager::SystemTrayManager(QObject* parent, std::shared_ptr<TrayPlatform> platform)
    : QObject(parent), platform_(std::move(platform)) {
    on_show_.setSingleShot(true);
    // Its time left is what a waiting balloon is held for: kept to the ms.
    on_show_.setTimerType(Qt::PreciseTimer);
    connect(&on_show_, &QTimer::timeout, this, &SystemTrayManager::_show_next_waiting);
    _init_tray();
    kLog.info("系统托盘管理器初始化完成");
}

SystemTrayManager::~SystemTrayManager() = default;

void SystemTrayManager::_init_tray() {
    try {
        if (!platform_ || !platform_->isSystemTrayAvailable()) {
            kLog.warning("系统不支持托盘功能");
            return;
        }
        tray_icon = platform_->createIcon(this);
        tray_icon->setIcon(app_icon_or_fallback());
        tray_icon->setToolTip(QString::fromUtf8(APP_DISPLAY_NAME));
        _create_tray_menu();
        connect(tray_icon, &TrayIcon::activated, this, &SystemTrayManager::_on_tray_activated);
        kLog.info("系统托盘初始化成功");
    } catch (const std::exception& e) {
        kLog.error(std::string("初始化系统托盘失败: ") + e.what(), true);
    }
}

void SystemTrayManager::_create_tray_menu() {
    if (!tray_icon) return;
    tray_menu = std::make_unique<QMenu>();
    tray_menu->setObjectName(QStringLiteral("trayMenu"));

    auto* home = new QAction(QStringLiteral("简单主页"), this);
    home->setIcon(fluentIcon(FluentIcon::HOME));
    connect(home, &QAction::triggered, this, [this] { Q_EMIT show_simple_home(); });
    tray_menu->addAction(home);

    auto* full = new QAction(QStringLiteral("完整主页"), this);
    full->setIcon(app_icon_or_fallback());
    connect(full, &QAction::triggered, this, [this] { Q_EMIT show_main_window(); });
    tray_menu->addAction(full);

    tray_menu->addSeparator();

    auto* quit = new QAction(QStringLiteral("退出应用"), this);
    quit->setIcon(fluentIcon(FluentIcon::CLOSE));
    connect(quit, &QAction::triggered, this, &SystemTrayManager::_on_quit_clicked);
    tray_menu->addAction(quit);

    tray_icon->setContextMenu(tray_menu.get());
    kLog.info("托盘菜单创建完成");
}

void SystemTrayManager::show() {
    if (!tray_icon) return;
    tray_icon->show();
    kLog.info("托盘图标已显示");
}

void SystemTrayManager::hide() {
    if (!tray_icon) return;
    waiting_.clear();
    on_show_.stop();
    showing_.reset();
    icon_placed_ = false;
    placement_waited_ms_ = 0;
    tray_icon->hide();
    kLog.info("托盘图标已隐藏");
}

void SystemTrayManager::show_message(const QString& title, const QString& message, QSystemTrayIcon::MessageIcon icon,
                                     int duration) {
    if (!tray_icon || !tray_icon->isVisible()) return;
    const Balloon balloon{title, message, icon, duration};
    if (!on_show_.isActive()) {
        _display(balloon);
        return;
    }
    // The notice on show told anew (the holes of one more game): the balloon
    // takes the new text at once, in the same turn, so one balloon names them all.
    if (showing_ && showing_->title == title) {
        const int left = std::max(on_show_.remainingTime(), std::min(std::max(duration, 0), kUsualMs));
        showing_ = balloon;
        tray_icon->showMessage(title, balloon_text(message), icon, left);
        kLog.info("显示托盘消息: " + title.toStdString() + " - " + message.toStdString());
        on_show_.start(left);
        if (!waiting_.empty()) give_way_();
        return;
    }
    // A balloon replaces the one on show at once: this one waits its turn, so
    // each is seen (the start-up notice, a draw's notice, its alerts).
    const auto same =
        std::find_if(waiting_.begin(), waiting_.end(), [&](const Balloon& b) { return b.title == title; });
    if (same != waiting_.end()) {
        *same = balloon;
    } else if (icon == QSystemTrayIcon::Warning || icon == QSystemTrayIcon::Critical) {
        // A warning (the store cannot be written ...) is next, ahead of draws' notices.
        if (waiting_.size() >= kMaxWaiting) waiting_.pop_back();
        waiting_.push_front(balloon);
    } else {
        if (waiting_.size() >= kMaxWaiting) waiting_.pop_front();
        waiting_.push_back(balloon);
    }
    give_way_();
    kLog.debug("托盘消息等待显示: " + title.toStdString());
}

void SystemTrayManager::give_way_() {
    // A storage warning asks for 10 s: a draw's notice waiting behind it comes
    // after the usual time instead, the warning staying on the home window.
    if (!showing_) return;
    const int left = static_cast<int>(std::max<qint64>(0, kUsualMs - shown_for_.elapsed()));
    if (on_show_.remainingTime() > left) on_show_.start(left);
}

void SystemTrayManager::_display(const Balloon& balloon) {
    // The tray takes a new icon in a moment after it is shown; until then the
    // icon reads as lying at the screen's origin (or nowhere), and a balloon
    // would point at that corner. Trays that never tell the icon's place (a
    // notification service shows the balloons) are waited for once, briefly.
    constexpr int kPollMs = 50;
    const QRect place = tray_icon->geometry();
    const bool in_tray = !place.isEmpty() && place.topLeft() != QPoint(0, 0);
    if (!icon_placed_ && !in_tray && placement_waited_ms_ < kIconPlacementWaitMs) {
        placement_waited_ms_ += kPollMs;
        waiting_.push_front(balloon);
        on_show_.start(kPollMs);
        return;
    }
    icon_placed_ = true;
    tray_icon->showMessage(balloon.title, balloon_text(balloon.message), balloon.icon, balloon.duration);
    kLog.info("显示托盘消息: " + balloon.title.toStdString() + " - " + balloon.message.toStdString());
    showing_ = balloon;
    shown_for_.start();
    on_show_.start(std::max(balloon.duration, 0));
    if (!waiting_.empty()) give_way_();
}

void SystemTrayManager::_show_next_waiting() {
    showing_.reset();
    if (waiting_.empty()) return;
    const Balloon next = waiting_.front();
    waiting_.pop_front();
    if (!tray_icon || !tray_icon->isVisible()) {
        waiting_.clear();
        return;
    }
    _display(next);
}

bool SystemTrayManager::is_available() const {
    return platform_ && platform_->isSystemTrayAvailable() && tray_icon != nullptr;
}

void SystemTrayManager::_on_tray_activated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
        kLog.info("托盘图标被点击，显示简单主页");
        Q_EMIT show_simple_home();
    }
}

void SystemTrayManager::_on_quit_clicked() {
    kLog.info("用户点击退出应用");
    Q_EMIT quit_application();
}
