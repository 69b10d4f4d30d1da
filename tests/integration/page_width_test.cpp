// Every page of the full window with its widest content, at the screens its
// users have: 1366x768 (the commonest laptop), 1280x720 logical (1920x1080 at
// 150 %) and 960x540 logical (1920x1080 at 200 %). On the first two a page
// fits its window's width: nothing of it scrolls sideways. On the smallest the
// page may scroll, but every control stays reachable: none is cut by a card or
// panel that does not scroll. And the home window with its notices, which
// cover nothing of it.

#include "src/application/auto_lottery/auto_lottery_service.h"
#include "src/application/draws/gap_ranges.h"
#include "src/application/draws/lottery_data_hub.h"
#include "src/core/signals/storage_faults.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "src/presentation/tray/tray_app_manager.h"
#include "src/presentation/ui/fluent/fluent.h"
#include "src/presentation/ui/main_window.h"
#include "src/presentation/ui/main_window_pages.h"
#include "src/presentation/ui/simple_home_view.h"
#include "src/presentation/ui/xml/simple_home_ui.h"
#include "tests/integration/app_world.h"
#include "tests/ui/fake_tray.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTextEdit>

#include <functional>

namespace {

using PageWidths = app_test::AppWorld;
using app_test::kGames;

// What a user sees and works with.
bool is_control(const QWidget* w) {
    if (qobject_cast<const QLabel*>(w)) return !static_cast<const QLabel*>(w)->text().isEmpty();
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QAbstractScrollArea*>(w);
}

bool is_scroll_viewport(const QWidget* w) {
    const auto* area = w->parentWidget() ? qobject_cast<const QAbstractScrollArea*>(w->parentWidget()) : nullptr;
    return area && area->viewport() == w;
}

QString where(const QWidget* w, const QRect& r) {
    return (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName()) +
           QStringLiteral(" %1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Whether the part of `r` (in a scroll area's view) that lies outside the view
// can be scrolled in: only along a direction the area scrolls.
bool in_reach_of_view(const QWidget* view, const QRect& r) {
    const auto* area = static_cast<const QAbstractScrollArea*>(view->parentWidget());
    const QRect seen = view->rect();
    const bool across = area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff ||
                        (r.left() >= seen.left() && r.right() <= seen.right());
    const bool down = area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff ||
                      (r.top() >= seen.top() && r.bottom() <= seen.bottom());
    return across && down;
}

// The page's visible controls that a card or panel around them cuts (one that
// does not scroll), also inside the page's scroll areas and the page itself
// where it is one: a scroll area's view brings its content in only along the
// directions it scrolls.
QStringList cut_controls(QWidget* page) {
    QStringList cut;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->size().isEmpty() || !is_control(w) || qobject_cast<InfoBar*>(w->window())) continue;
        bool in_bar = false;
        for (QWidget* a = w->parentWidget(); a && a != page; a = a->parentWidget())
            in_bar = in_bar || qobject_cast<InfoBar*>(a);
        if (in_bar) continue;
        for (QWidget* a = w->parentWidget(); a; a = a->parentWidget()) {
            const QRect r(w->mapTo(a, QPoint(0, 0)), w->size());
            if (is_scroll_viewport(a)) {
                // The area itself is a control of its own, checked against what holds it.
                if (!in_reach_of_view(a, r))
                    cut << where(w, r) + QStringLiteral(" out of reach of ") + where(a->parentWidget(), a->rect());
                break;
            }
            if (!a->rect().contains(r)) {
                cut << where(w, r) + QStringLiteral(" cut by ") + where(a, a->rect());
                break;
            }
            if (a == page) break;
        }
    }
    return cut;
}

// The page (in its host) and the panels in it that scroll sideways: "name: by
// how much". A table keeps its columns readable and scrolls them itself.
QStringList sideways(QWidget* page, QScrollArea* host) {
    QStringList out;
    QList<QScrollArea*> areas = page->findChildren<QScrollArea*>();
    if (auto* itself = qobject_cast<QScrollArea*>(page)) areas.prepend(itself);
    areas.prepend(host);
    for (QScrollArea* area : areas) {
        if (!area->isVisible()) continue;
        if (const int by = area->horizontalScrollBar()->maximum(); by > 0)
            out << where(area, area->rect()) + QStringLiteral(" scrolls sideways by ") + QString::number(by);
    }
    return out;
}

// The page's scrolling parts whose content runs past them where they do not
// scroll (their scroll bar is off): what lies there cannot be reached.
QStringList unreachable(QWidget* page) {
    QStringList out;
    QList<QAbstractScrollArea*> areas = page->findChildren<QAbstractScrollArea*>();
    if (auto* itself = qobject_cast<QAbstractScrollArea*>(page)) areas.prepend(itself);
    for (QAbstractScrollArea* area : areas) {
        if (!area->isVisible()) continue;
        for (const Qt::Orientation o : {Qt::Horizontal, Qt::Vertical}) {
            const QScrollBar* bar = o == Qt::Horizontal ? area->horizontalScrollBar() : area->verticalScrollBar();
            const Qt::ScrollBarPolicy policy =
                o == Qt::Horizontal ? area->horizontalScrollBarPolicy() : area->verticalScrollBarPolicy();
            if (policy == Qt::ScrollBarAlwaysOff && bar->maximum() > 0)
                out << where(area, area->rect()) + QStringLiteral(" hides ") + QString::number(bar->maximum()) +
                           (o == Qt::Horizontal ? QStringLiteral(" sideways") : QStringLiteral(" below"));
        }
    }
    return out;
}

void settle_layouts() {
    for (int i = 0; i < 3; ++i) {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

template <typename W>
W* child(QWidget* page, const char* name) {
    W* w = page->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

bool tasks_done() {
    return test::spin_until([] { return PageTasks::running_total() == 0; });
}

// A hole of each game that only the cloud sync can fill: the dashboard's widest notice.
void three_holes() {
    for (const char* name : {"以太坊分分彩", "波场分分彩", "币安分分彩"})
        report_storage_fault(
            gap_ranges::cloud_gap_notice(QString::fromUtf8(name), QString::fromUtf8(name), QStringLiteral("约 301 期"),
                                         QStringLiteral("期号 202501050020 之后至 202501050322 之前")));
}

// `numbers` empty: the 3星大底 preset's 1000 numbers.
void split(QWidget* page, bool batch,
           const QString& numbers =
               QStringLiteral("0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29")) {
    if (numbers.isEmpty())
        child<QPushButton>(page, "threeStarPresetBtn")->click();
    else
        child<QPlainTextEdit>(page, "inputTextEdit")->setPlainText(numbers);
    child<QComboBox>(page, "splitTypeComboBox")
        ->setCurrentText(batch ? QStringLiteral("2中1") : QStringLiteral("5中4"));
    child<QCheckBox>(page, "batchSplitCheckBox")->setChecked(batch);
    auto* button = child<QPushButton>(page, "splitBtn");
    button->click();
    EXPECT_TRUE(test::spin_until([&] { return button->isEnabled() && page->findChildren<CardWidget*>().size() > 3; }));
}

// The split's statistics line ("共 54 组，总计 45000 注") on as few lines as the
// room between its title and 复制全部 allows, one where that room takes it
// whole, two at most (where the window is narrower the page scrolls
// sideways), and none of it cut; empty when it is so, else what is wrong.
QStringList stats_line_wrapped(QWidget* page) {
    auto* label = child<QLabel>(page, "resultStatsLabel");
    auto* copy = child<QPushButton>(page, "copyAllBtn");
    auto* header = page->findChild<QBoxLayout*>(QStringLiteral("resultHeaderLayout"));
    if (!label || !copy || !header) return {QStringLiteral("no statistics line")};
    const QFontMetrics metrics = label->fontMetrics();
    const auto lines_at = [&](int width) {
        return metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, label->text()).height() /
               metrics.lineSpacing();
    };
    const int room = copy->geometry().left() - header->spacing() - label->geometry().left();
    const int lines = lines_at(label->contentsRect().width());
    QStringList wrong;
    if (lines != std::max(1, std::min(2, lines_at(room))))
        wrong << QStringLiteral("\"%1\" on %2 lines where the %3 px beside its title take it on %4")
                     .arg(label->text())
                     .arg(lines)
                     .arg(room)
                     .arg(lines_at(room));
    if (label->height() < lines * metrics.lineSpacing())
        wrong << QStringLiteral("\"%1\" cut: %2 px high").arg(label->text()).arg(label->height());
    return wrong;
}

TEST_F(PageWidths, EveryPageFitsItsWindowOnALaptopAndKeepsEveryControlInReachAtTwiceTheScale) {
    auto hub = container.get<LotteryDataHub>("lottery_hub");
    for (const QString& game : kGames) EXPECT_GT(test::run(hub->sync_game(game, 100, false)), 0) << game.toStdString();
    container.get<AutoLotteryService>("auto_lottery_service")->enabled_games = kGames;
    three_holes();

    MainWindow window(container);
    window.show();
    struct Content {
        const char* page;
        const char* shows;
        std::function<void(QWidget*)> fill;
        // What the content shows wrongly at the window's size; none when empty.
        std::function<QStringList(QWidget*)> wrong = [](QWidget*) { return QStringList(); };
    };
    const std::vector<Content> contents = {
        {"DashboardView", "the holes of three games", [](QWidget*) {}},
        {"PositionCombinationView", "custom rows added",
         [](QWidget* page) {
             child<QCheckBox>(page, "positionWanCheckBox")->setChecked(true);
             child<QCheckBox>(page, "positionGeCheckBox")->setChecked(true);
             child<QCheckBox>(page, "twoStarPatternCheckBox")->setChecked(true);
             child<QPushButton>(page, "addBtn")->click();
         }},
        {"PatternView", "an analysis",
         [](QWidget* page) {
             for (QPushButton* b : page->findChildren<QPushButton*>())
                 if (b->text() == QStringLiteral("开始分析")) b->click();
         }},
        {"GoldenSplitWidget", "one split", [](QWidget* page) { split(page, false); }, stats_line_wrapped},
        {"GoldenSplitWidget", "a batch split", [](QWidget* page) { split(page, true); }, stats_line_wrapped},
        {"GoldenSplitWidget", "a batch split of the 3星 preset's 1000 numbers",
         [](QWidget* page) { split(page, true, QString()); }, stats_line_wrapped},
        {"HistoryVerifyWidget", "a verification",
         [](QWidget* page) {
             child<QTextEdit>(page, "TextEdit")->setPlainText(QStringLiteral("123 456 789 012 345 678 901 234"));
             child<QPushButton>(page, "verifyBtn")->click();
         }},
        {"NoticeWidget", "the full condition list", [](QWidget*) {}},
        {"AutoLotteryView", "every game's card", [](QWidget*) {}},
        {"GameDataView", "a page of draws", [](QWidget*) {}},
        {"SettingsView", "every setting", [](QWidget*) {}},
    };
    struct Screen {
        const char* name;
        QSize logical;
        bool fits;  // no sideways scrolling at all; else only every control in reach
        bool maximised = false;
    };
    const Screen screens[] = {{"1366x768", {1366, 768}, true},
                              {"1366x768, maximised", {1366, 768}, true, true},
                              {"1280x720 (150 %)", {1280, 720}, true},
                              {"960x540 (200 %)", {960, 540}, false}};
    for (const Content& c : contents) {
        SCOPED_TRACE(std::string(c.page) + " with " + c.shows);
        auto* page = window.findChild<QWidget*>(QString::fromLatin1(c.page));
        ASSERT_NE(page, nullptr);
        window.switchTo(page);
        ASSERT_TRUE(test::spin_until([&] { return page->isVisible(); }));
        EXPECT_TRUE(tasks_done());
        c.fill(page);
        EXPECT_TRUE(tasks_done());
        auto* host = qobject_cast<QScrollArea*>(page->parentWidget()->parentWidget());
        ASSERT_NE(host, nullptr);
        for (const Screen& s : screens) {
            SCOPED_TRACE(s.name);
            window.resize(s.maximised ? s.logical : MainWindow::fitted_size(QRect(QPoint(0, 0), s.logical)));
            settle_layouts();
            if (s.fits) {
                const QStringList scrolling = sideways(page, host);
                EXPECT_TRUE(scrolling.isEmpty())
                    << "page " << page->width() << " wide, needs " << page->minimumSizeHint().width() << ": "
                    << scrolling.join(QStringLiteral("; ")).toStdString();
            }
            const QStringList cut = cut_controls(page) + unreachable(page);
            EXPECT_TRUE(cut.isEmpty()) << cut.join(QStringLiteral("\n")).toStdString();
            const QStringList wrong = c.wrong(page);
            EXPECT_TRUE(wrong.isEmpty()) << wrong.join(QStringLiteral("\n")).toStdString();
            test::save_snapshot(&window, QStringLiteral("width_%1_%2_%3%4")
                                             .arg(QString::fromLatin1(c.page))
                                             .arg(&c - contents.data())
                                             .arg(s.logical.width())
                                             .arg(s.maximised ? QStringLiteral("_maximised") : QString()));
        }
    }
    window.close();
    for (const char* name : {"以太坊分分彩", "波场分分彩", "币安分分彩"})
        clear_storage_fault(QStringLiteral("draw_gap:") + QString::fromUtf8(name));
}

// The home window with the store's notices a user meets together: the holes
// of three games (one notice), and those with the machine's clock behind the
// draw source. Every notice is shown, none covers what the window shows of the
// draw (its period line and numbers) or any control, and the window stays on
// the screen: whole where the screen has the room (1366x768), else with fewer
// lines, the whole text in the tooltip (run again at 960x540 logical, 1920x1080
// at 2x scale).
TEST_F(PageWidths, TheHomeWindowShowsEveryNoticeAndCoversNothingOfItsDraw) {
    auto hub = container.get<LotteryDataHub>("lottery_hub");
    EXPECT_GT(test::run(hub->sync_game(QStringLiteral("Ethereum1"), 100, false)), 0);
    TrayAppManager manager(container, {.tray_platform = std::make_shared<ui_test::FakeTrayPlatform>()});
    ASSERT_TRUE(manager.start());
    SimpleHomeView& home = *manager.simple_home;
    ASSERT_TRUE(test::spin_until([&] {
        return home.running_tasks() == 0 && home.ui->num7->text() != QStringLiteral("2025001") &&
               home.ui->OpenTime->text() != QStringLiteral("加载中");
    }));
    const int plain_height = home.height();
    const QRect screen = home.screen()->availableGeometry();
    const StorageFault clock{QString::fromLatin1(kClockFaultKey), QStringLiteral("本机时钟偏慢"),
                             QStringLiteral("本机时钟比开奖数据源慢约 90 分钟，开奖数据将暂缓保存。请校准系统时间"
                                            "（日期、时间和时区），校准后会自动继续保存。"),
                             StorageFault::Kind::Warning};
    struct Case {
        const char* name;
        bool clock_behind;
        int notices;
    };
    for (const Case& c : {Case{"the holes of three games", false, 1},
                          Case{"the holes of three games and the clock behind the source", true, 2}}) {
        SCOPED_TRACE(c.name);
        three_holes();
        if (c.clock_behind) report_storage_fault(clock);
        settle_layouts();
        QList<InfoBar*> shown;
        for (InfoBar* bar : home.findChildren<InfoBar*>())
            if (bar->isVisible()) shown << bar;
        EXPECT_EQ(shown.size(), c.notices) << "each notice shown";
        EXPECT_TRUE(screen.contains(home.geometry())) << where(&home, home.geometry()).toStdString()
                                                      << " on a screen of " << screen.width() << "x" << screen.height();
        // A laptop's screen has the room for every line.
        const bool room = screen.height() >= 768;
        for (InfoBar* bar : shown) {
            SCOPED_TRACE(bar->title().toStdString());
            const QRect place(bar->mapTo(&home, QPoint(0, 0)), bar->size());
            EXPECT_TRUE(home.rect().contains(place)) << where(bar, place).toStdString();
            if (room)
                EXPECT_EQ(bar->shownContent(), bar->content()) << "whole where the screen has room";
            else
                EXPECT_EQ(bar->shownContent() == bar->content() ? bar->content() : bar->contentToolTip(),
                          bar->content())
                    << "a cut text whole in the tooltip";
            EXPECT_GE(bar->shownLines(), 1);
            EXPECT_GE(bar->height(), bar->heightForWidth(bar->width())) << "as tall as what it shows";
            for (QWidget* w : home.findChildren<QWidget*>()) {
                if (!w->isVisible() || !is_control(w) || w == bar || bar->isAncestorOf(w)) continue;
                bool in_a_bar = false;
                for (InfoBar* other : shown) in_a_bar = in_a_bar || other == w || other->isAncestorOf(w);
                const QRect area(w->mapTo(&home, QPoint(0, 0)), w->size());
                if (in_a_bar) continue;
                EXPECT_FALSE(place.intersects(area))
                    << where(w, area).toStdString() << " covered by " << where(bar, place).toStdString();
            }
        }
        for (const char* part : {"frame03", "ElevatedCardWidget", "ElevatedCardWidget_2"}) {
            auto* w = home.findChild<QWidget*>(QString::fromLatin1(part));
            ASSERT_NE(w, nullptr) << part;
            EXPECT_TRUE(w->isVisible()) << part;
            const QRect area(w->mapTo(&home, QPoint(0, 0)), w->size());
            EXPECT_TRUE(home.rect().contains(area)) << where(w, area).toStdString() << " in the window";
        }
        test::save_snapshot(&home, QStringLiteral("width_home_%1_notices_%2").arg(c.notices).arg(screen.width()));
        for (const char* name : {"以太坊分分彩", "波场分分彩", "币安分分彩"})
            clear_storage_fault(QStringLiteral("draw_gap:") + QString::fromUtf8(name));
        clear_storage_fault(clock.key);
        settle_layouts();
        EXPECT_EQ(home.height(), plain_height) << "back to its size once the notices go";
    }
    EXPECT_TRUE(test::spin_until([&] { return home.running_tasks() == 0; }));
}

}  // namespace
