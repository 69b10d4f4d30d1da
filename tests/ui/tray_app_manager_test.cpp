// The tray application manager: start-up, the start-up balloon, the one full
// window shared with the home window, balloons from the signal bus, quitting
// (once, even when a step fails), windows whose construction fails, and the
// home window built ahead of the start.

#include "src/presentation/tray/tray_app_manager.h"
#include "src/application/draws/gap_ranges.h"
#include "src/core/app_identity.h"
#include "src/core/signals/storage_faults.h"
#include "src/core/utils/clock.h"
#include "src/presentation/ui/draw_gap_notice.h"
#include "src/presentation/ui/fluent/info_bar.h"
#include "src/presentation/ui/main_window.h"
#include "tests/ui/window_world.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QScreen>
#include <QToolButton>

namespace {

using ui_test::FakeTrayIcon;
using ui_test::FakeTrayPlatform;

// Drives a TrayAppManager through start, balloons, shared windows and quitting, with the system
// tray replaced by a fake platform whose icon records the balloons it is given. Tests create the
// manager, mostly through make(), and call start() themselves, because the tray icon does not
// exist before it. A reported fault travels to a bar on the home window and, depending on its
// kind, to a balloon; clearing the fault takes the bar away. Balloons take turns and bars appear
// through the event loop, so many checks spin until the effect shows instead of reading it at
// once.
class TrayAppManagerTest : public ui_test::UiWorld {
protected:
    // Lets the home window's running tasks finish before the manager goes, and drops the manager
    // before the base class takes down the world it was built on. A test that stopped early may
    // have no manager or no home window, hence both null checks.
    void TearDown() override {
        if (manager && manager->simple_home) {
            EXPECT_TRUE(test::spin_until([&] { return manager->simple_home->running_tasks() == 0; }));
        }
        manager.reset();
        UiWorld::TearDown();
    }

    // Always puts the fake platform into the parts, replacing one the caller set, but keeps the
    // caller's own make_main_window. The manager is built and not started. The returned reference
    // lasts until TearDown or the next call, which replaces the manager.
    TrayAppManager& make(TrayAppManagerParts parts = {}) {
        parts.tray_platform = platform;
        // The real pages need every service; the tray only needs some full window.
        if (!parts.make_main_window)
            parts.make_main_window = [](DIContainer& c) { return new MainWindow(c, ui_test::stand_in_pages()); };
        manager = std::make_unique<TrayAppManager>(container, std::move(parts));
        return *manager;
    }
    // Null until the platform has made an icon, so tests read it after start(); it stays null when
    // no tray is available.
    FakeTrayIcon* icon() { return platform->last; }
    // Where `w` lies in its window.
    static QRect in_window(const QWidget* w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }

    // Shared with the manager through its parts, so a test can set flags such as available or
    // fail_on_hide here and the manager meets them.
    std::shared_ptr<FakeTrayPlatform> platform = std::make_shared<FakeTrayPlatform>();
    std::unique_ptr<TrayAppManager> manager;
};

TEST_F(TrayAppManagerTest, StartShowsTheTrayAndTheHomeWindowWithTheStartUpBalloon) {
    TrayAppManager& m = make();
    EXPECT_TRUE(log.contains("托盘应用管理器初始化"));
    // Construction alone makes no tray; start() does.
    EXPECT_EQ(m.tray_manager, nullptr);
    ASSERT_TRUE(m.start());
    ASSERT_NE(icon(), nullptr);
    EXPECT_TRUE(icon()->isVisible());
    ASSERT_NE(m.simple_home, nullptr);
    EXPECT_TRUE(m.simple_home->isVisible());
    EXPECT_EQ(m.simple_home->windowTitle(), QStringLiteral("彩票开奖 - 简单主页"));
    EXPECT_EQ(m.main_window, nullptr) << "start does not build the full window";
    ASSERT_EQ(icon()->balloons.size(), 1u);
    EXPECT_EQ(icon()->balloons[0].title, QString::fromUtf8(APP_DISPLAY_NAME));
    EXPECT_EQ(icon()->balloons[0].message, QStringLiteral("程序已启动，可通过托盘菜单访问功能"));
    EXPECT_EQ(icon()->balloons[0].msecs, 3000);
    auto msgs = log.messages();
    // Gives the index of the first equal message, so the order of the log stands for the order of
    // the steps: icon shown, home window built, home window shown, start reported.
    auto pos = [&](const std::string& m) { return std::find(msgs.begin(), msgs.end(), m) - msgs.begin(); };
    EXPECT_LT(pos("托盘图标已显示"), pos("简单主页创建完成"));
    EXPECT_LT(pos("简单主页创建完成"), pos("显示简单主页"));
    EXPECT_LT(pos("显示简单主页"), pos("托盘应用管理器启动成功"));
    ASSERT_TRUE(settle(*m.simple_home));
    test::save_snapshot(m.simple_home, QStringLiteral("home_window_started"));
}

TEST_F(TrayAppManagerTest, WithoutATrayStartStillShowsTheHomeWindowAndNoBalloon) {
    // Has to be set before start(), which still succeeds without a tray: no icon is made, and the
    // start-up balloon is skipped instead of failing.
    platform->available = false;
    TrayAppManager& m = make();
    ASSERT_TRUE(m.start());
    EXPECT_EQ(icon(), nullptr);
    EXPECT_TRUE(m.simple_home->isVisible());
    EXPECT_FALSE(log.contains("显示托盘消息"));
}

TEST_F(TrayAppManagerTest, BusBalloonsReachTheTrayOnlyAfterStart) {
    TrayAppManager& m = make();
    // Sent while the manager exists but has no tray. The loop at the end of the test checks that
    // it was dropped, not kept and shown after the start.
    Q_EMIT signalBus().show_system_notification(QStringLiteral("early"), QStringLiteral("x"));
    ASSERT_TRUE(m.start());
    const size_t before = icon()->balloons.size();
    Q_EMIT signalBus().show_system_notification(QStringLiteral("遗漏提醒 - Ethereum1"), QStringLiteral("万位 大"));
    EXPECT_EQ(icon()->balloons.size(), before) << "the start-up notice stays on show for its time";
    // The balloon waited its turn behind the start-up notice, so it arrives once that one's time
    // is up.
    ASSERT_TRUE(test::spin_until([&] { return icon()->balloons.size() == before + 1; }));
    EXPECT_EQ(icon()->balloons.back().title, QStringLiteral("遗漏提醒 - Ethereum1"));
    EXPECT_EQ(icon()->balloons.back().icon, QSystemTrayIcon::Information);
    EXPECT_EQ(icon()->balloons.back().msecs, 3000);
    for (const auto& b : icon()->balloons) EXPECT_NE(b.title, QStringLiteral("early"));
}

TEST_F(TrayAppManagerTest, OneFullWindowForTheTrayAndTheHomeButtons) {
    TrayAppManager& m = make();
    ASSERT_TRUE(m.start());
    // Menu entries are taken by position throughout these tests: 0 shows the home window, 1 the
    // full window and 3 quits. An entry inserted among them shifts these numbers.
    QAction* full = m.tray_manager->tray_menu->actions()[1];
    full->trigger();
    ASSERT_NE(m.main_window, nullptr);
    MainWindow* first = m.main_window;
    EXPECT_TRUE(first->isVisible());
    // Closing hides the window without deleting it, so the manager's pointer stays good and the
    // next request shows the same object: one creation message, two show messages.
    first->close();
    EXPECT_FALSE(first->isVisible());
    full->trigger();
    EXPECT_EQ(m.main_window, first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(log.count("完整主页创建完成"), 1);
    EXPECT_EQ(log.count("显示完整主页"), 2);

    // The home window's buttons show the same window.
    m.simple_home->ui->SettingBtn->click();
    EXPECT_EQ(m.simple_home->main_window, first);
    EXPECT_EQ(log.count("完整主页创建完成"), 1);
    test::save_snapshot(first, QStringLiteral("main_window"));
}

TEST_F(TrayAppManagerTest, HomeButtonsFirstBuildTheWindowTheTrayThenShows) {
    TrayAppManager& m = make();
    ASSERT_TRUE(m.start());
    // The reverse order of the test before: the home window's button asks first, and the window
    // built for it has to end up with the manager too, or the tray would build a second one.
    m.simple_home->ui->AddTaskBtn->click();
    ASSERT_NE(m.main_window, nullptr);
    EXPECT_EQ(m.simple_home->main_window, m.main_window);
    m.tray_manager->tray_menu->actions()[1]->trigger();
    EXPECT_EQ(log.count("完整主页创建完成"), 1);
}

TEST_F(TrayAppManagerTest, HiddenHomeWindowComesBackOnTheTraysRequest) {
    TrayAppManager& m = make();
    ASSERT_TRUE(m.start());
    SimpleHomeView* home = m.simple_home;
    home->close_btn->click();
    EXPECT_FALSE(home->isVisible());
    icon()->activate(QSystemTrayIcon::Trigger);
    EXPECT_EQ(m.simple_home, home);
    EXPECT_TRUE(home->isVisible());
    // Counted relative to this point, because the start and the click on the icon have already
    // shown the home window.
    const int shown = log.count("显示简单主页");
    m.tray_manager->tray_menu->actions()[0]->trigger();
    EXPECT_EQ(log.count("显示简单主页"), shown + 1);
}

TEST_F(TrayAppManagerTest, QuitBeforeAnyFullWindowHidesClosesAndEmitsOnce) {
    TrayAppManager& m = make();
    ASSERT_TRUE(m.start());
    // The spy has to be connected before the quit, as it records only signals sent after it
    // exists.
    QSignalSpy quit(&m, &TrayAppManager::quit_application);
    m.tray_manager->tray_menu->actions()[3]->trigger();
    EXPECT_EQ(quit.count(), 1);
    EXPECT_FALSE(icon()->isVisible());
    EXPECT_FALSE(m.simple_home->isVisible());
    // Quitting closes the windows there are; it does not build the full window just to close it.
    EXPECT_EQ(m.main_window, nullptr);
    EXPECT_TRUE(log.contains("准备退出应用"));
    EXPECT_TRUE(log.contains("应用退出信号已发出"));
}

TEST_F(TrayAppManagerTest, QuitClosesTheFullWindowToo) {
    TrayAppManager& m = make();
    ASSERT_TRUE(m.start());
    m.tray_manager->tray_menu->actions()[1]->trigger();
    ASSERT_TRUE(m.main_window->isVisible());
    m._on_quit_application();
    EXPECT_FALSE(m.main_window->isVisible());
}

TEST_F(TrayAppManagerTest, FailingQuitStepStillEmitsOnceAndLeavesTheWindows) {
    // Makes hiding the tray icon throw. That step comes before the windows are closed, so they
    // stay open, and the error handler has to send the quit signal itself or the program could not
    // end.
    platform->fail_on_hide = true;
    TrayAppManager& m = make();
    ASSERT_TRUE(m.start());
    QSignalSpy quit(&m, &TrayAppManager::quit_application);
    m._on_quit_application();
    EXPECT_EQ(quit.count(), 1);
    EXPECT_TRUE(log.contains("退出应用时出错: 托盘隐藏失败", LogLevel::ERROR));
    EXPECT_FALSE(log.contains("应用退出信号已发出"));
    EXPECT_TRUE(m.simple_home->isVisible());
}

// The counterpart of the failing step above. Here the error is thrown by a receiver, during the
// emit itself, and comes back into the manager's handler. The handler logs it but must not emit
// again, since the signal has already gone out.
TEST_F(TrayAppManagerTest, ReceiverThatFailsDoesNotMakeTheQuitGoOutTwice) {
    TrayAppManager& m = make();
    ASSERT_TRUE(m.start());
    int received = 0;
    QObject::connect(&m, &TrayAppManager::quit_application, [&] {
        ++received;
        throw std::runtime_error("receiver failed");
    });
    m._on_quit_application();
    EXPECT_EQ(received, 1);
    EXPECT_TRUE(log.contains("退出应用时出错: receiver failed"));
}

TEST_F(TrayAppManagerTest, FailedFullWindowIsTriedAgainOnTheNextRequest) {
    int attempts = 0;
    TrayAppManagerParts parts;
    // Throws on the first call and builds a window on the second. The failure is logged and does
    // not leave _show_main_window(); the pointer stays null, which is what lets the next request
    // try again.
    parts.make_main_window = [&](DIContainer& c) -> MainWindow* {
        if (++attempts == 1) throw std::runtime_error("页面构造失败");
        return new MainWindow(c, ui_test::stand_in_pages());
    };
    TrayAppManager& m = make(std::move(parts));
    ASSERT_TRUE(m.start());
    m._show_main_window();
    EXPECT_TRUE(log.contains("显示完整主页失败: 页面构造失败", LogLevel::ERROR));
    EXPECT_EQ(m.main_window, nullptr);
    m._show_main_window();
    ASSERT_NE(m.main_window, nullptr);
    EXPECT_EQ(attempts, 2);
}

// A storage fault met during the start and one met later: each shows a
// warning balloon once and a bar on the home window that stays until the
// fault is over; a report while it is open shows nothing more.
TEST_F(TrayAppManagerTest, StorageFaultsShowABalloonAndABarOnTheHomeWindowUntilTheyAreOver) {
    const StorageFault logs{QStringLiteral("logs"), QStringLiteral("日志目录不可写"),
                            QStringLiteral("无法写入日志目录 /x/logs（只读），本次运行的日志只输出到控制台。")};
    const StorageFault full{QStringLiteral("database"), QStringLiteral("数据库无法写入"),
                            QStringLiteral("数据库所在磁盘已满: /x/data/lottery.db。新的数据暂未保存，"
                                           "腾出磁盘空间后会自动继续保存。")};
    // Reported before the manager exists, so no one is listening yet. The fault has to be
    // remembered outside the manager and picked up during the start.
    report_storage_fault(logs);
    TrayAppManager& m = make();
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(settle(*m.simple_home));
    auto balloons_titled = [&](const QString& title) {
        return std::count_if(icon()->balloons.begin(), icon()->balloons.end(),
                             [&](const ui_test::Balloon& b) { return b.title == title; });
    };
    // Balloons take turns (each is on show for its time), so this one may wait for the start-up notice.
    ASSERT_TRUE(test::spin_until([&] { return balloons_titled(logs.title) == 1; })) << "the fault of the start";
    // The wait above found this balloon, so the search cannot come back empty. The reference
    // points into the icon's list, which may move its elements when another balloon is added, so
    // it is read before the next report.
    const ui_test::Balloon& balloon = *std::find_if(icon()->balloons.begin(), icon()->balloons.end(),
                                                    [&](const ui_test::Balloon& b) { return b.title == logs.title; });
    EXPECT_EQ(balloon.message, logs.message);
    EXPECT_EQ(balloon.icon, QSystemTrayIcon::Warning);
    EXPECT_EQ(balloon.msecs, StorageFaultNotice::kBalloonMs);

    // The same fault twice in a row: the second report finds it still open and must add neither a
    // balloon nor a bar.
    report_storage_fault(full);
    report_storage_fault(full);
    ASSERT_TRUE(test::spin_until([&] { return balloons_titled(full.title) >= 1; }));
    EXPECT_EQ(balloons_titled(full.title), 1);
    InfoBar* bar = m.storage_notice->bar(full.key);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->window(), m.simple_home);
    EXPECT_EQ(bar->parentWidget(), m.simple_home->notice_area) << "among the window's notices";
    EXPECT_EQ(bar->kind(), InfoBar::Kind::Error);
    EXPECT_EQ(bar->title(), full.title);
    EXPECT_EQ(bar->content(), full.message);
    EXPECT_LT(bar->duration(), 0) << "it stays until closed or over";
    // The bar can be looked up as soon as the fault is reported, but may become visible a little
    // later, and its place counts only then.
    ASSERT_TRUE(test::spin_until([&] { return bar->isVisible(); }));
    EXPECT_TRUE(m.simple_home->rect().contains(in_window(bar))) << "the bar fits the home window";
    for (const QString& button : {QStringLiteral("minimizeButton"), QStringLiteral("closeButton")}) {
        const QWidget* control = m.simple_home->findChild<QWidget*>(button);
        ASSERT_NE(control, nullptr);
        for (InfoBar* shown_bar : {bar, m.storage_notice->bar(logs.key)})
            EXPECT_FALSE(in_window(shown_bar).intersects(in_window(control)))
                << "the window's " << button.toStdString() << " stays free to click";
    }
    test::save_snapshot(m.simple_home, QStringLiteral("home_window_storage_fault"));

    // The bar may be hidden or deleted once its fault is over. The QPointer turns null on
    // deletion, so the wait below can accept either without touching a dead object.
    const QPointer<InfoBar> shown = bar;
    clear_storage_fault(full.key);
    EXPECT_TRUE(test::spin_until([&] { return !shown || !shown->isVisible(); }));
    EXPECT_EQ(m.storage_notice->bar(full.key), nullptr);
    EXPECT_NE(m.storage_notice->bar(logs.key), nullptr);
    // Open faults outlive the manager, as the report before make() relies on, so the one still
    // open is cleared before the test ends.
    clear_storage_fault(logs.key);
}

// Each notice reads as what it is: a fault that stops saving is an error, one
// to look into a warning, both with a balloon and a bar that stays; good news
// is a success bar alone that closes by itself.
TEST_F(TrayAppManagerTest, StorageNoticesShowTheirKindAndOnlyGoodNewsClosesByItself) {
    // One kind of fault with what it should lead to: the bar's kind, whether a balloon is shown,
    // and whether the bar stays, which is a negative duration, or closes after kGoodNewsMs.
    struct Case {
        StorageFault::Kind kind;
        InfoBar::Kind bar;
        bool balloon;
        bool stays;
    };
    const Case cases[] = {
        {StorageFault::Kind::Error, InfoBar::Kind::Error, true, true},
        {StorageFault::Kind::Warning, InfoBar::Kind::Warning, true, true},
        {StorageFault::Kind::Success, InfoBar::Kind::Success, false, false},
        {StorageFault::Kind::Info, InfoBar::Kind::Info, false, false},
    };
    TrayAppManager& m = make();
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(settle(*m.simple_home));
    for (const Case& c : cases) {
        const int kind = static_cast<int>(c.kind);
        SCOPED_TRACE(kind);
        // The key, title and text carry the number of the kind, so each case opens a fault of its
        // own and its balloon can be told apart by title.
        const StorageFault notice{QStringLiteral("notice%1").arg(kind), QStringLiteral("标题%1").arg(kind),
                                  QStringLiteral("内容%1").arg(kind), c.kind};
        const std::size_t balloons = icon()->balloons.size();
        ASSERT_TRUE(report_storage_fault(notice));
        InfoBar* bar = m.storage_notice->bar(notice.key);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->kind(), c.bar);
        EXPECT_EQ(bar->title(), notice.title);
        EXPECT_EQ(bar->content(), notice.message);
        if (c.stays)
            EXPECT_LT(bar->duration(), 0);
        else
            EXPECT_EQ(bar->duration(), StorageFaultNotice::kGoodNewsMs);
        if (c.balloon) {
            // Looked for by title and not by count, because the balloon may have to wait behind
            // the ones before it.
            EXPECT_TRUE(test::spin_until([&] {
                return std::any_of(icon()->balloons.begin(), icon()->balloons.end(),
                                   [&](const ui_test::Balloon& b) { return b.title == notice.title; });
            }));
        } else {
            // The balloons of the two cases with one were each waited for above, so they cannot
            // arrive late and change this count.
            EXPECT_EQ(icon()->balloons.size(), balloons) << "no balloon for good news";
        }
        clear_storage_fault(notice.key);
    }
    // Balloons queued behind one another: none is about good news.
    for (const ui_test::Balloon& b : icon()->balloons)
        EXPECT_NE(b.title, QStringLiteral("标题%1").arg(static_cast<int>(StorageFault::Kind::Success)));
}

// Bars lie below the window's title and its game selector, however long
// their text, and inside the window: the user still sees what the window is
// and can pick a game. Two long ones are both shown; where the screen has no
// room for every one, the newest are shown and the one that made room comes
// back when another goes.
TEST_F(TrayAppManagerTest, StorageBarsLeaveTheTitleAndTheGameSelectorInView) {
    // A long path without a single space, put into the message twice, so the text cannot be
    // wrapped at spaces alone.
    const QString path = QStringLiteral(
        "/home/user/Documents/lottery/Varnholt-Korvelin/build-release/data/"
        "notification_history.sqlite3.unwritten.json");
    const StorageFault long_one{QStringLiteral("long"), QStringLiteral("通知历史未能写入"),
                                QStringLiteral("上次退出时有 97 条通知历史未能写入（通知历史数据库所在磁盘已满: ") +
                                    path + QStringLiteral("），暂存于 ") + path +
                                    QStringLiteral("，可以写入后会自动补写。"),
                                StorageFault::Kind::Warning};
    const StorageFault short_one{QStringLiteral("short"), QStringLiteral("日志目录不可写"),
                                 QStringLiteral("无法写入日志目录 /x/logs（只读）。")};
    TrayAppManager& m = make();
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(settle(*m.simple_home));
    SimpleHomeView& home = *m.simple_home;
    // Where a named child lies in the window. A missing child fails the test here, because the
    // empty rectangle returned for it intersects nothing and the overlap checks would pass on it
    // unnoticed.
    const auto area_of = [&](const char* name) {
        const QWidget* w = home.findChild<QWidget*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w ? in_window(w) : QRect();
    };
    // Waits for the bar, then checks that it covers no title, selector or window button, lies
    // inside the window and starts below the selector. The ASSERT leaves this lambda alone, so the
    // test goes on after a bar that does not appear.
    const auto expect_in_place = [&](InfoBar* bar) {
        ASSERT_TRUE(test::spin_until([&] { return bar->isVisible(); }));
        for (const char* name : {"TitleLabel_7", "BodyLabel", "SelectGamesBox", "minimizeButton", "closeButton"})
            EXPECT_FALSE(in_window(bar).intersects(area_of(name)))
                << name << " is covered by " << bar->title().toStdString();
        EXPECT_TRUE(home.rect().contains(in_window(bar))) << bar->title().toStdString();
        EXPECT_GE(in_window(bar).top(), area_of("SelectGamesBox").bottom()) << "below the game selector";
    };
    report_storage_fault(long_one);
    InfoBar* long_bar = m.storage_notice->bar(long_one.key);
    ASSERT_NE(long_bar, nullptr);
    expect_in_place(long_bar);
    EXPECT_GE(long_bar->height(), 100) << "the long text wraps over several lines";
    test::save_snapshot(m.simple_home, QStringLiteral("home_window_long_storage_bar"));

    // Room for both: both shown.
    report_storage_fault(short_one);
    InfoBar* short_bar = m.storage_notice->bar(short_one.key);
    ASSERT_NE(short_bar, nullptr);
    expect_in_place(short_bar);
    // Checked a second time, since the arrival of the short bar may have moved the long one.
    expect_in_place(long_bar);
    EXPECT_FALSE(in_window(long_bar).intersects(in_window(short_bar)));
    test::save_snapshot(m.simple_home, QStringLiteral("home_window_two_storage_bars"));

    // More than the screen has room for: the newest are shown, the oldest waits.
    std::vector<StorageFault> more;
    // How many bars fit depends on the screen, so long ones are added until the oldest has to give
    // way, six at most. A null from bar() means here that the bar is not on show, although its
    // fault is still open. Events are processed after each report so that the layout can react
    // before the next look.
    for (int i = 1; i <= 6 && m.storage_notice->bar(long_one.key); ++i) {
        more.push_back({QStringLiteral("more%1").arg(i), QStringLiteral("存储提示 %1").arg(i), long_one.message,
                        StorageFault::Kind::Warning});
        report_storage_fault(more.back());
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(test::spin_until([&] { return m.storage_notice->bar(long_one.key) == nullptr; }))
        << "the oldest made room";
    // There is at least one: the long bar was still on show when the loop began, so its body ran.
    const StorageFault& newest = more.back();
    InfoBar* newest_bar = m.storage_notice->bar(newest.key);
    ASSERT_NE(newest_bar, nullptr);
    expect_in_place(newest_bar);
    EXPECT_LE(home.height(), home.screen()->availableGeometry().height()) << "the window stays on the screen";
    ASSERT_NE(newest_bar->closeButton(), nullptr);
    // The user closes the newest bar while its fault is still open. The room goes to the bar that
    // waited longest without a place, and the closed one must not return to take it back.
    newest_bar->closeButton()->click();
    ASSERT_TRUE(test::spin_until([&] { return m.storage_notice->bar(long_one.key) != nullptr; }));
    // Looked up anew and not reached through long_bar, since that pointer is to the bar that was
    // taken away and the one shown now may be another object.
    expect_in_place(m.storage_notice->bar(long_one.key));
    EXPECT_TRUE(test::spin_until([&] { return m.storage_notice->bar(newest.key) == nullptr; }))
        << "the one the user closed stays closed";

    // The same when a fault is over.
    for (const StorageFault& fault : more) clear_storage_fault(fault.key);
    clear_storage_fault(short_one.key);
    for (const StorageFault& fault : more) report_storage_fault(fault);
    ASSERT_TRUE(test::spin_until([&] { return m.storage_notice->bar(long_one.key) == nullptr; }));
    for (const StorageFault& fault : more) clear_storage_fault(fault.key);
    ASSERT_TRUE(test::spin_until([&] { return m.storage_notice->bar(long_one.key) != nullptr; }));
    clear_storage_fault(long_one.key);
    EXPECT_TRUE(test::spin_until([&] {
        // Bars that are over can still be children of the window for a while, so the wait is for
        // all of them to be hidden, not for the list to be empty.
        for (InfoBar* bar : home.findChildren<InfoBar*>())
            if (!bar->isHidden()) return false;
        return true;
    }));
}

// Three games lack draws only the cloud sync can bring, their holes met one
// after another (the second while the first one's balloon is still on show):
// the home window and the tray tell one notice that names all three, and the
// bar covers none of the window's controls. As holes are filled, it names
// the games left; the last one filled, it goes.
TEST_F(TrayAppManagerTest, TheHolesOfSeveralGamesAreOneNoticeOnTheHomeWindowAndInTheTray) {
    // Builds the fault for one game. Count and range are the same for each, so the expected texts
    // differ in the game's name alone. The faults have keys of their own but share one title, and
    // their common bar is found under kDrawGapsNoticeKey.
    const auto hole = [](const char* code, const char* name) {
        return gap_ranges::cloud_gap_notice(QLatin1String(code), QString::fromUtf8(name), QStringLiteral("约 301 期"),
                                            QStringLiteral("期号 202501050020 之后至 202501050322 之前"));
    };
    const StorageFault tron = hole("TRON1", "波场分分彩");
    const StorageFault binance = hole("Binance1", "币安分分彩");
    const StorageFault ethereum = hole("Ethereum1", "以太坊分分彩");
    const QString all_three = QStringLiteral(
        "波场分分彩 缺少约 301 期开奖\n币安分分彩 缺少约 301 期开奖\n以太坊分分彩 缺少约 301 期开奖\n"
        "开奖接口无法补齐。请在仪表盘点击“云端同步”获取。");
    TrayAppManager& m = make();
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(settle(*m.simple_home));
    SimpleHomeView& home = *m.simple_home;
    const QString key = QString::fromLatin1(kDrawGapsNoticeKey);
    // Collects copies of the recorded balloons with the title of the holes. Any of the three games
    // will match, because the title does not name a game.
    const auto gap_balloons = [&] {
        std::vector<ui_test::Balloon> shown;
        for (const ui_test::Balloon& b : icon()->balloons)
            if (b.title == tron.title) shown.push_back(b);
        return shown;
    };

    report_storage_fault(tron);
    ASSERT_TRUE(test::spin_until([&] { return gap_balloons().size() == 1; }));
    // With a single game the fault's own message is shown unchanged; the wording with one line a
    // game starts with the second.
    EXPECT_EQ(gap_balloons().front().read(), tron.message) << "one game: as the hub words it";
    ASSERT_NE(m.storage_notice->bar(key), nullptr);
    EXPECT_EQ(m.storage_notice->bar(key)->content(), tron.message);
    // The next two while that balloon is on show: it names them at once.
    ASSERT_TRUE(m.tray_manager->balloon_on_show());
    report_storage_fault(binance);
    report_storage_fault(ethereum);
    EXPECT_EQ(gap_balloons().back().read(), all_three) << "the balloon on show names all three";
    EXPECT_EQ(gap_balloons().back().icon, QSystemTrayIcon::Warning);

    InfoBar* bar = m.storage_notice->bar(key);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->title(), QStringLiteral("开奖数据有缺口"));
    EXPECT_EQ(bar->content(), all_three);
    EXPECT_EQ(bar->shownContent(), all_three) << "every game in view, none cut";
    QList<InfoBar*> shown_bars;
    // The window may hold hidden bars as well, so these are left out before comparing with the one
    // expected.
    for (InfoBar* b : home.findChildren<InfoBar*>())
        if (!b->isHidden()) shown_bars << b;
    EXPECT_EQ(shown_bars, QList<InfoBar*>{bar}) << "one bar for the three";
    ASSERT_TRUE(test::spin_until([&] { return bar->isVisible(); }));
    EXPECT_TRUE(home.rect().contains(in_window(bar)));
    for (QWidget* control : home.findChildren<QWidget*>()) {
        // Skips what is not on show and the bar's own children, such as its close button, which
        // naturally lie within it. Of the rest, buttons and combo boxes must stay clear.
        if (!control->isVisible() || bar->isAncestorOf(control)) continue;
        if (!qobject_cast<QAbstractButton*>(control) && !qobject_cast<QComboBox*>(control)) continue;
        EXPECT_FALSE(in_window(bar).intersects(in_window(control)))
            << control->objectName().toStdString() << " is covered";
    }
    test::save_snapshot(m.simple_home, QStringLiteral("home_window_three_holes"));

    // Taken after all three reports, so it includes whatever updating the balloon added to the
    // record. Once nothing is on show and nothing waits, the count must still be the same: a
    // queued second balloon would have raised it.
    const std::size_t told = gap_balloons().size();
    ASSERT_TRUE(test::spin_until(
        [&] { return !m.tray_manager->balloon_on_show() && m.tray_manager->waiting_balloons() == 0; }));
    EXPECT_EQ(gap_balloons().size(), told) << "no second balloon of the holes waited its turn";

    clear_storage_fault(tron.key);
    // The same bar object changes its text as games drop out. With two left it keeps one line for
    // each, and with one left it returns to that fault's own message.
    EXPECT_EQ(m.storage_notice->bar(key), bar) << "the bar stays for the games left";
    EXPECT_EQ(bar->content(), QStringLiteral("币安分分彩 缺少约 301 期开奖\n以太坊分分彩 缺少约 301 期开奖\n"
                                             "开奖接口无法补齐。请在仪表盘点击“云端同步”获取。"));
    clear_storage_fault(binance.key);
    EXPECT_EQ(bar->content(), ethereum.message);
    const QPointer<InfoBar> last = bar;
    clear_storage_fault(ethereum.key);
    EXPECT_TRUE(test::spin_until([&] { return !last || last->isHidden(); }));
    EXPECT_EQ(m.storage_notice->bar(key), nullptr);
    EXPECT_EQ(gap_balloons().size(), told) << "a filled hole brings no balloon";
}

// Holes met one after another as a draw comes in: the tray tells one balloon
// of the holes, naming each game as its hole is met, and the draw's own
// balloon follows it within the usual time instead of waiting behind a second
// balloon of the holes and the storage warning's longer time.
TEST_F(TrayAppManagerTest, ADrawsBalloonFollowsTheOneBalloonOfTheHolesOnTime) {
    const auto hole = [](const char* code, const char* name) {
        return gap_ranges::cloud_gap_notice(QLatin1String(code), QString::fromUtf8(name), QStringLiteral("约 301 期"),
                                            QStringLiteral("期号 202501050020 之后至 202501050322 之前"));
    };
    const StorageFault tron = hole("TRON1", "波场分分彩");
    const StorageFault binance = hole("Binance1", "币安分分彩");
    TrayAppManager& m = make();
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(settle(*m.simple_home));
    const QString draw_title = QStringLiteral("以太坊分分彩 开奖通知");
    const auto titles = [&] {
        QStringList shown;
        for (const ui_test::Balloon& b : icon()->balloons) shown << b.title;
        return shown;
    };
    report_storage_fault(tron);
    ASSERT_TRUE(test::spin_until([&] { return titles().contains(tron.title); }));
    ASSERT_TRUE(m.tray_manager->balloon_on_show());
    // Queued behind the balloon of the first hole. The second hole, reported next, joins the
    // balloon on show and takes no place in the queue, so exactly one is left waiting.
    Q_EMIT signalBus().show_system_notification(draw_title, QStringLiteral("第202501050323期 | 2025-01-05 05:23:00"));
    report_storage_fault(binance);
    EXPECT_EQ(icon()->balloons.back().title, tron.title);
    EXPECT_EQ(icon()->balloons.back().read(),
              QStringLiteral("波场分分彩 缺少约 301 期开奖\n币安分分彩 缺少约 301 期开奖\n"
                             "开奖接口无法补齐。请在仪表盘点击“云端同步”获取。"))
        << "the balloon on show names both games";
    EXPECT_EQ(m.tray_manager->waiting_balloons(), 1u) << "only the draw's balloon waits";
    // A storage warning would be on show for longer; with another balloon waiting, what is left of
    // its time is cut to the usual length.
    EXPECT_LE(m.tray_manager->time_left_on_show(), SystemTrayManager::kUsualMs)
        << "the holes' balloon gives way within the usual time";
    ASSERT_TRUE(test::spin_until([&] { return titles().contains(draw_title); }));
    QStringList after_start = titles();
    after_start.removeAll(QString::fromUtf8(APP_DISPLAY_NAME));
    // Adding a game to the balloon on show may record its title again, so repeats are folded
    // before the order is compared. That would also hide a repeat after the draw's balloon, which
    // is why the last position of the holes' title is checked separately below.
    after_start.removeDuplicates();
    EXPECT_EQ(after_start, (QStringList{tron.title, draw_title}));
    EXPECT_EQ(titles().count(draw_title), 1);
    EXPECT_EQ(titles().lastIndexOf(tron.title) < titles().indexOf(draw_title), true)
        << "no balloon of the holes after the draw's";
    clear_storage_fault(tron.key);
    clear_storage_fault(binance.key);
}

// The machine's clock 90 minutes behind the draw source: the draws the home
// window and the polls fetch are stored on the source's time, and the user
// is told once, by a balloon and a bar on the home window, until the clock
// is set right.
TEST_F(TrayAppManagerTest, AClockBehindTheDrawSourceIsToldOnceUntilItIsSetRight) {
    const QString key = QString::fromLatin1(kClockFaultKey);
    const QString title = QStringLiteral("本机时钟偏慢");
    // Faults are kept outside the manager, so one left open earlier would make this report count
    // as a repeat and show nothing.
    clear_storage_fault(key);
    // 20 s into a minute: the source's newest draw lies 90 minutes less 20 s ahead.
    const QDateTime newest_draw = simulator.latest(QStringLiteral("Ethereum1"), 1).front().open_time;
    // Set up before the manager, so the home window's first fetch already meets the slow clock.
    // The newest draw lies 5400 - 20 = 5380 seconds ahead, or 89 minutes 40 seconds, and the
    // message expected below still says about 90 minutes.
    app_clock::FakeClock machine{newest_draw.addSecs(-90 * 60 + 20)};
    TrayAppManager& m = make();
    ASSERT_TRUE(m.start());
    // Lets the home window's own fetches end first, so the polls below come on top of them. Two
    // polls are made because each one meets the same clock again and must not tell the user again.
    ASSERT_TRUE(test::spin_until([&] { return m.simple_home->running_tasks() == 0; }));
    for (int poll = 0; poll < 2; ++poll) test::run(hub->sync_game(QStringLiteral("Ethereum1"), 5));
    EXPECT_GT(tdb.scalar("SELECT COUNT(*) FROM lottery_data"), 0) << "stored on the source's time";

    auto balloons_titled = [&] {
        return std::count_if(icon()->balloons.begin(), icon()->balloons.end(),
                             [&](const ui_test::Balloon& b) { return b.title == title; });
    };
    ASSERT_TRUE(test::spin_until([&] { return balloons_titled() >= 1; }));
    EXPECT_EQ(balloons_titled(), 1);
    const QString message = QStringLiteral(
        "本机时钟比开奖数据源慢约 90 分钟。程序已按开奖数据源的时间判断提醒；请校准系统时间（日期、时间和时区）。");
    InfoBar* bar = m.storage_notice->bar(key);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->window(), m.simple_home);
    EXPECT_EQ(bar->kind(), InfoBar::Kind::Warning);
    EXPECT_EQ(bar->title(), title);
    EXPECT_EQ(bar->content(), message);
    ASSERT_TRUE(test::spin_until([&] { return bar->isVisible(); }));
    EXPECT_TRUE(m.simple_home->rect().contains(in_window(bar)));
    test::save_snapshot(m.simple_home, QStringLiteral("home_window_clock_behind"));

    // Set right (the machine's clock steps forward to the source's): the next refresh ends the bar.
    machine.step_ms(machine.now().msecsTo(simulator.options().now()));
    const QPointer<InfoBar> shown = bar;
    test::run(hub->sync_game(QStringLiteral("Ethereum1"), 5));
    EXPECT_TRUE(test::spin_until([&] { return !shown || !shown->isVisible(); }));
    EXPECT_EQ(m.storage_notice->bar(key), nullptr);
    EXPECT_EQ(balloons_titled(), 1);
}

// The program builds the home window a turn at a time before start(), which
// then shows that same window.
TEST_F(TrayAppManagerTest, APreparedHomeWindowIsTheOneStartShows) {
    TrayAppManager& m = make();
    // Runs the preparation to its end, which leaves the window built but hidden.
    test::run(m.prepare_simple_home());
    SimpleHomeView* prepared = m.simple_home;
    ASSERT_NE(prepared, nullptr);
    EXPECT_FALSE(prepared->isVisible());
    // Qt normally polishes a widget when it is first shown. Having it done already, for the window
    // and for its children below, takes that work out of the start.
    EXPECT_TRUE(prepared->testAttribute(Qt::WA_WState_Polished)) << "its style applied ahead of the show";
    for (QWidget* w : prepared->findChildren<QWidget*>())
        EXPECT_TRUE(w->testAttribute(Qt::WA_WState_Polished)) << w->metaObject()->className();
    ASSERT_TRUE(m.start());
    EXPECT_EQ(m.simple_home, prepared);
    EXPECT_TRUE(prepared->isVisible());
    // A second creation message would mean that start() had built another window in place of the
    // prepared one.
    EXPECT_EQ(log.count("简单主页创建完成"), 1);
    ASSERT_TRUE(settle(*prepared));
}

TEST_F(TrayAppManagerTest, AHomeWindowThatCannotBePreparedIsLeftToStartToReport) {
    DIContainer bare;  // no "lottery_hub"
    manager = std::make_unique<TrayAppManager>(bare, TrayAppManagerParts{.tray_platform = platform});
    // The preparation swallows the error and leaves no window and no start failure in the log.
    // start() then tries to build the window itself, meets the same error, and is the one to
    // report it and return false.
    test::run(manager->prepare_simple_home());
    EXPECT_EQ(manager->simple_home, nullptr);
    EXPECT_FALSE(log.contains("启动托盘应用管理器失败"));
    EXPECT_FALSE(manager->start());
    EXPECT_TRUE(log.contains("启动托盘应用管理器失败: 实例不存在: lottery_hub", LogLevel::ERROR));
    // The container is local to this test and is gone before TearDown runs, so the manager built
    // on it is dropped here while the container still exists.
    manager.reset();
}

TEST_F(TrayAppManagerTest, HomeWindowThatCannotBeBuiltFailsTheStart) {
    DIContainer bare;  // no "lottery_hub"
    manager = std::make_unique<TrayAppManager>(bare, TrayAppManagerParts{.tray_platform = platform});
    EXPECT_FALSE(manager->start());
    EXPECT_TRUE(log.contains("启动托盘应用管理器失败: 实例不存在: lottery_hub", LogLevel::ERROR));
    // The icon is shown before the home window is built, so it is already up when the start fails,
    // and the failure does not take it down.
    EXPECT_TRUE(icon()->isVisible()) << "nothing done before the error is undone";
    EXPECT_EQ(manager->simple_home, nullptr);
    // Dropped before the local container, as in the test above.
    manager.reset();
}

}  // namespace
