// The tray icon: its menu and signals, balloons only while it is visible, and
// what happens without a tray or when its set-up fails half-way.

#include "src/core/app_identity.h"
#include "src/presentation/tray/system_tray_manager.h"
#include "src/presentation/ui/fluent/fluent_icon.h"
#include "tests/support/test_support.h"
#include "tests/ui/fake_tray.h"

#include <QAction>
#include <QApplication>
#include <QSignalSpy>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

using ui_test::FakeTrayIcon;
using ui_test::FakeTrayPlatform;

QImage image_of(const QIcon& icon) { return icon.pixmap(32, 32).toImage(); }

class TrayManagerTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeTrayPlatform> platform = std::make_shared<FakeTrayPlatform>();
    test::LogCapture log;
};

TEST_F(TrayManagerTest, WithoutATrayItConstructsAndDoesNothing) {
    platform->available = false;
    SystemTrayManager tray(nullptr, platform);
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "系统不支持托盘功能");
    EXPECT_EQ(messages[1], "系统托盘管理器初始化完成");
    EXPECT_EQ(tray.tray_icon, nullptr);
    EXPECT_EQ(tray.tray_menu, nullptr);
    EXPECT_FALSE(tray.is_available());
    log.clear();
    tray.show();
    tray.show_message("t", "m");
    tray.hide();
    EXPECT_TRUE(log.messages().empty());
    // A tray that appears later is never used.
    platform->available = true;
    EXPECT_FALSE(tray.is_available());
}

TEST_F(TrayManagerTest, IconMenuAndToolTip) {
    SystemTrayManager tray(nullptr, platform);
    auto* icon = static_cast<FakeTrayIcon*>(tray.tray_icon);
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->isVisible());
    EXPECT_EQ(icon->toolTip(), QString::fromUtf8(APP_DISPLAY_NAME));
    EXPECT_EQ(icon->menu(), tray.tray_menu.get());
    EXPECT_TRUE(log.contains("系统托盘初始化成功"));
    EXPECT_TRUE(log.contains("托盘菜单创建完成"));

    const auto actions = tray.tray_menu->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("简单主页"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("完整主页"));
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->text(), QStringLiteral("退出应用"));
    // No icon file next to the test program: the kit's APPLICATION icon stands in, on the tray and the entry.
    ASSERT_TRUE(get_app_icon().isNull());
    const QImage application = image_of(fluentIcon(FluentIcon::APPLICATION));
    EXPECT_EQ(image_of(icon->icon()), application);
    EXPECT_EQ(image_of(actions[1]->icon()), application);
    EXPECT_EQ(image_of(actions[0]->icon()), image_of(fluentIcon(FluentIcon::HOME)));
    EXPECT_EQ(image_of(actions[3]->icon()), image_of(fluentIcon(FluentIcon::CLOSE)));
}

TEST_F(TrayManagerTest, MenuEntriesAndClicksBecomeSignals) {
    SystemTrayManager tray(nullptr, platform);
    QSignalSpy home(&tray, &SystemTrayManager::show_simple_home);
    QSignalSpy full(&tray, &SystemTrayManager::show_main_window);
    QSignalSpy quit(&tray, &SystemTrayManager::quit_application);
    tray.show();
    auto* icon = static_cast<FakeTrayIcon*>(tray.tray_icon);

    for (auto reason : {QSystemTrayIcon::Context, QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Unknown})
        icon->activate(reason);
    EXPECT_EQ(home.count(), 0);
    icon->activate(QSystemTrayIcon::Trigger);
    EXPECT_EQ(home.count(), 1);
    icon->activate(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(home.count(), 2);
    EXPECT_EQ(log.count("托盘图标被点击，显示简单主页"), 2);

    const auto actions = tray.tray_menu->actions();
    actions[0]->trigger();
    actions[1]->trigger();
    EXPECT_EQ(home.count(), 3);
    EXPECT_EQ(full.count(), 1);
    EXPECT_EQ(quit.count(), 0);
    actions[3]->trigger();
    EXPECT_EQ(quit.count(), 1);
    EXPECT_TRUE(log.contains("用户点击退出应用"));
    EXPECT_TRUE(icon->isVisible()) << "hiding is the receiver's job";
}

TEST_F(TrayManagerTest, BalloonsOnlyWhileTheIconIsVisible) {
    SystemTrayManager tray(nullptr, platform);
    auto* icon = static_cast<FakeTrayIcon*>(tray.tray_icon);
    tray.show_message("before", "show");
    EXPECT_TRUE(icon->balloons.empty());
    EXPECT_FALSE(log.contains("显示托盘消息"));

    tray.show();
    EXPECT_TRUE(log.contains("托盘图标已显示"));
    tray.show_message(QStringLiteral("以太坊分分彩 开奖通知"), QStringLiteral("第20250105001期 | 2025-01-05 00:01:00"));
    ASSERT_EQ(icon->balloons.size(), 1u);
    EXPECT_EQ(icon->balloons[0].icon, QSystemTrayIcon::Information);
    EXPECT_EQ(icon->balloons[0].msecs, 3000);
    EXPECT_TRUE(log.contains("显示托盘消息: 以太坊分分彩 开奖通知 - 第20250105001期 | 2025-01-05 00:01:00"));

    tray.hide();
    EXPECT_TRUE(log.contains("托盘图标已隐藏"));
    tray.show_message("after", "hide");
    EXPECT_EQ(icon->balloons.size(), 1u);
}

TEST_F(TrayManagerTest, EachBalloonIsSeenForItsTimeBeforeTheNext) {
    SystemTrayManager tray(nullptr, platform);
    auto* icon = static_cast<FakeTrayIcon*>(tray.tray_icon);
    tray.show();
    const auto titles = [&] {
        QStringList out;
        for (const auto& b : icon->balloons) out << b.title;
        return out;
    };
    // The start-up notice, then a draw's notice and its alerts within the same moment.
    tray.show_message("启动", "程序已启动", QSystemTrayIcon::Information, 200);
    tray.show_message("以太坊分分彩 开奖通知", "第1期", QSystemTrayIcon::Information, 40);
    tray.show_message("遗漏提醒 - 以太坊分分彩", "本期 2 条", QSystemTrayIcon::Information, 40);
    tray.show_message("以太坊分分彩 开奖通知", "第2期", QSystemTrayIcon::Information, 40);
    EXPECT_EQ(titles(), QStringList{"启动"}) << "nothing replaces the balloon on show";
    EXPECT_EQ(tray.waiting_balloons(), 2u) << "a newer balloon of one title takes the waiting one's place";

    ASSERT_TRUE(test::spin_until([&] { return icon->balloons.size() == 3; }));
    EXPECT_EQ(titles(), (QStringList{"启动", "以太坊分分彩 开奖通知", "遗漏提醒 - 以太坊分分彩"}));
    EXPECT_EQ(icon->balloons[1].message, "第2期");
    EXPECT_EQ(tray.waiting_balloons(), 0u);

    // A burst beyond what may wait keeps the newest.
    for (int i = 0; i < static_cast<int>(SystemTrayManager::kMaxWaiting) + 3; ++i)
        tray.show_message("标题" + QString::number(i), "m", QSystemTrayIcon::Information, 10);
    EXPECT_LE(tray.waiting_balloons(), SystemTrayManager::kMaxWaiting);
    const QString newest = "标题" + QString::number(SystemTrayManager::kMaxWaiting + 2);
    ASSERT_TRUE(test::spin_until([&] { return !icon->balloons.empty() && icon->balloons.back().title == newest; }));

    // Hiding the icon drops whatever waits.
    tray.show_message("on show", "m", QSystemTrayIcon::Information, 10000);
    tray.show_message("waiting", "m");
    tray.hide();
    EXPECT_EQ(tray.waiting_balloons(), 0u);
}

// A notice told anew while its balloon is on show (the holes of one more
// game) is one balloon: the one on show takes the new text at once, within
// its own time; another title waits its turn.
TEST_F(TrayManagerTest, ABalloonWithTheTitleOnShowTakesItsPlaceAtOnce) {
    SystemTrayManager tray(nullptr, platform);
    auto* icon = static_cast<FakeTrayIcon*>(tray.tray_icon);
    tray.show();
    tray.show_message("开奖数据有缺口", "波场分分彩", QSystemTrayIcon::Warning, 10000);
    const int left = tray.time_left_on_show();
    tray.show_message("开奖数据有缺口", "波场分分彩\n币安分分彩", QSystemTrayIcon::Warning, 10000);
    ASSERT_EQ(icon->balloons.size(), 2u);
    EXPECT_EQ(icon->balloons[1].message, "波场分分彩\n币安分分彩");
    EXPECT_LE(icon->balloons[1].msecs, left) << "for what is left of its time";
    EXPECT_LE(tray.time_left_on_show(), left) << "no new turn of its own";
    EXPECT_EQ(tray.waiting_balloons(), 0u);
    tray.show_message("以太坊分分彩 开奖通知", "第1期");
    EXPECT_EQ(icon->balloons.size(), 2u) << "another title waits";
    EXPECT_EQ(tray.waiting_balloons(), 1u);
}

// A balloon asking for longer than the usual time (a storage warning) keeps
// it while nothing waits, and gives way after the usual time to one that does.
TEST_F(TrayManagerTest, ALongBalloonGivesWayToAWaitingOneAfterTheUsualTime) {
    SystemTrayManager tray(nullptr, platform);
    auto* icon = static_cast<FakeTrayIcon*>(tray.tray_icon);
    tray.show();
    tray.show_message("数据库无法写入", "磁盘已满", QSystemTrayIcon::Warning, 10000);
    EXPECT_GT(tray.time_left_on_show(), SystemTrayManager::kUsualMs) << "nothing waits: its own time";
    tray.show_message("以太坊分分彩 开奖通知", "第1期");
    EXPECT_LE(tray.time_left_on_show(), SystemTrayManager::kUsualMs);
    ASSERT_TRUE(test::spin_until([&] { return icon->balloons.size() == 2; }));
    EXPECT_EQ(icon->balloons[1].title, "以太坊分分彩 开奖通知");
}

// A balloon's lines are narrow at 2x scale (a third of a 960 px screen): the
// button its text names (“云端同步”) stays whole on one line wherever the
// text wraps, and the text reads as it was given.
TEST_F(TrayManagerTest, ANameInQuotesIsNotBrokenAcrossTheLinesOfABalloon) {
    SystemTrayManager tray(nullptr, platform);
    auto* icon = static_cast<FakeTrayIcon*>(tray.tray_icon);
    tray.show();
    const QString message = QStringLiteral(
        "波场分分彩 缺少约 301 期开奖\n币安分分彩 缺少约 301 期开奖\n开奖接口无法补齐。请在仪表盘点击“云端同步”获取。");
    tray.show_message(QStringLiteral("开奖数据有缺口"), message, QSystemTrayIcon::Warning, 10000);
    ASSERT_EQ(icon->balloons.size(), 1u);
    QString shown = icon->balloons[0].message;
    EXPECT_EQ(QString(shown).remove(QChar(0x2060)), message);
    shown.replace(u'\n', QChar::LineSeparator);
    const qsizetype first = shown.indexOf(QStringLiteral("云"));
    const qsizetype last = shown.indexOf(QStringLiteral("步"));
    ASSERT_GT(last, first);
    for (int width = 40; width <= 480; width += 3) {
        QTextLayout layout(shown, QApplication::font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) line.setLineWidth(width);
        layout.endLayout();
        EXPECT_EQ(layout.lineForTextPosition(static_cast<int>(first)).lineNumber(),
                  layout.lineForTextPosition(static_cast<int>(last)).lineNumber())
            << "“云端同步” broken at " << width << " px";
    }
}

TEST_F(TrayManagerTest, TheFirstBalloonWaitsForTheIconToSitInTheTray) {
    // Just shown, the icon has no place yet: a balloon then would point at the screen's corner.
    SystemTrayManager tray(nullptr, platform);
    auto* icon = static_cast<FakeTrayIcon*>(tray.tray_icon);
    const QRect place = icon->geometry_;
    icon->geometry_ = QRect(0, 0, 22, 22);  // not embedded yet: at the origin
    tray.show();
    tray.show_message("启动", "程序已启动", QSystemTrayIcon::Information, 30);
    tray.show_message("开奖通知", "第1期", QSystemTrayIcon::Information, 30);
    QCoreApplication::processEvents();
    EXPECT_TRUE(icon->balloons.empty());
    icon->geometry_ = place;  // the tray took it in
    ASSERT_TRUE(test::spin_until([&] { return icon->balloons.size() == 2; }));
    EXPECT_EQ(icon->balloons[0].title, "启动") << "in the order asked for";

    // A tray that never tells the icon's place (a notification service shows the balloons) is waited for once.
    SystemTrayManager silent(nullptr, platform);
    auto* quiet = static_cast<FakeTrayIcon*>(silent.tray_icon);
    quiet->geometry_ = QRect();
    silent.show();
    silent.show_message("启动", "m", QSystemTrayIcon::Information, 10);
    ASSERT_TRUE(test::spin_until([&] { return quiet->balloons.size() == 1; }));
    // From then on a balloon shows at once.
    ASSERT_TRUE(test::spin_until([&] { return !silent.balloon_on_show(); }));
    silent.show_message("下一条", "m", QSystemTrayIcon::Information, 10);
    ASSERT_EQ(quiet->balloons.size(), 2u);
    EXPECT_EQ(quiet->balloons[1].title, "下一条");
}

TEST_F(TrayManagerTest, TrayGoneAwayLaterStillShowsWhileTheIconSaysVisible) {
    SystemTrayManager tray(nullptr, platform);
    tray.show();
    platform->available = false;
    EXPECT_FALSE(tray.is_available());
    tray.show_message("t", "m");
    EXPECT_EQ(static_cast<FakeTrayIcon*>(tray.tray_icon)->balloons.size(), 1u);
}

TEST_F(TrayManagerTest, FailedMenuLeavesAnIconThatEmitsNothing) {
    platform->fail_on_menu = true;
    SystemTrayManager tray(nullptr, platform);
    EXPECT_TRUE(log.contains("初始化系统托盘失败: 菜单创建失败", LogLevel::ERROR));
    EXPECT_TRUE(log.contains("系统托盘管理器初始化完成"));
    ASSERT_NE(tray.tray_icon, nullptr);
    EXPECT_TRUE(tray.is_available());
    QSignalSpy home(&tray, &SystemTrayManager::show_simple_home);
    static_cast<FakeTrayIcon*>(tray.tray_icon)->activate(QSystemTrayIcon::Trigger);
    EXPECT_EQ(home.count(), 0);
}

}  // namespace
