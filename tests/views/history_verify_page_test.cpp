/*
 * Drives the history verification page through its real widgets and compares what it shows, stores
 * and exports with results worked out here. The fixture builds a page over a private set of
 * services. A typical test stores draws, opens the page, fills the inputs with choose(), runs with
 * verify() and then reads the table, cards, pager or info bars. draw_digits() makes the stored
 * draws predictable, and expected_rows() replays a run over them, so the page is checked against a
 * second calculation. Loading, verifying and exporting are asynchronous, so the helpers turn the
 * event loop until the task handle reports done. The save dialog is replaced through a shared
 * hook, which the fixture puts back after each test.
 */
#include "src/presentation/ui/fluent/scroll_areas.h"
#include "src/presentation/ui/views/file_dialog.h"
#include "src/presentation/ui/views/history_verify_widget/history_verify_widget.h"
#include "tests/views/history_verify_access.h"
#include "tests/views/page_world.h"
#include "ui_history_verify_widget.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTreeView>

#include <gtest/gtest.h>

#include <map>
#include <type_traits>

namespace {

using test::run;

// Literals in this source are UTF-8, so Chinese text has to be decoded as such before it is
// compared with a widget's QString.
QString q(const char* s) { return QString::fromUtf8(s); }

// The code the draws are stored under. The page lists the display name below and turns it into
// this code through game_code_map.
const QString kGame = QStringLiteral("TRON1");
const QString kGameName = QStringLiteral("波场分分彩");

// The draws test::insert_draws stores: draw i (oldest first) has these digits.
QStringList draw_digits(int i) {
    // Draw 119 gives 9,1,1,3,7, so its last three digits read 137. The last two depend on i % 10
    // alone and the middle one on the hundreds, so draws 103 and 113 share their last three digits
    // and one bet hits both. Expected hit counts have to allow for such repeats.
    return {QString::number(i % 10), QString::number((i / 10) % 10), QString::number((i / 100) % 10),
            QString::number((i * 7) % 10), QString::number((i * 3) % 10)};
}

// The rows a run over `count` stored draws gives, newest first.
std::vector<VerifyResult> expected_rows(int count, const std::vector<int>& indexes, const QStringList& bets) {
    std::vector<VerifyResult> rows;
    // Both streaks are counted from the newest draw backwards, so a row's number says how long the
    // streak is from its newest draw down to that row. Neither depends on older draws, which lets
    // a test compare a shorter run with the first rows of a longer list.
    int miss = 0, hit = 0;
    for (int i = count - 1; i >= 0; --i) {
        // indexes pick digit places in the given order: {2, 3, 4} on draw 119 joins 1, 3 and 7 to
        // "137". A bet hits only when the whole string is equal.
        const QStringList d = draw_digits(i);
        QString digits;
        for (int k : indexes) digits += d[k];
        const bool is_hit = bets.contains(digits);
        // Exactly one of the two counters is zero in each row, as a hit resets the misses and a
        // miss resets the hits.
        miss = is_hit ? 0 : miss + 1;
        hit = is_hit ? hit + 1 : 0;
        // Periods count from 1 while draws count from 0, hence i + 1. The list of hit numbers is
        // empty for a miss, which the export test relies on for its last CSV field.
        rows.emplace_back(test::period_of(i + 1), d.join(','), is_hit, is_hit ? QStringList{digits} : QStringList{},
                          miss, hit);
    }
    return rows;
}

QString digits_at(int i, const std::vector<int>& indexes) {
    // The same joining of digits as in expected_rows, for tests that need a bet certain to hit
    // draw i or the digits a table row should show.
    QString out;
    for (int k : indexes) out += draw_digits(i)[k];
    return out;
}

QStringList texts(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

// The legend as read: its text without the joiners that keep an entry on one line.
QString legend_text(const QString& html) {
    QString text = QTextDocumentFragment::fromHtml(html).toPlainText();
    // U+2060 is the invisible word joiner and U+00A0 the no-break space. With the first removed
    // and the second made a plain space, the text can be compared with ordinary literals.
    text.remove(QChar(0x2060));
    text.replace(QChar(0x00A0), u' ');
    return text;
}

// Holds the services and the page for one test. The page is built by the test itself and not by
// the fixture, because some tests must first store draws, add positions, write settings or replace
// a service that the page reads when it opens.
class HistoryVerifyPageTest : public ::testing::Test {
protected:
    ~HistoryVerifyPageTest() override {
        // The page goes first, while the services it was built on still exist. The hook is static
        // and shared between tests, so without the next line a lambda holding references to a
        // finished test's locals would stay installed.
        page.reset();
        HistoryVerifyWidgetTestAccess::ask_save_path() = saved_dialog;
    }

    // The open page's form.
    Ui::HistoryVerificationWidget* ui() const { return in(*page).ui; }
    HistoryVerifyWidget& open_page() {
        page = std::make_unique<HistoryVerifyWidget>(world.container);
        page->resize(1258, 1000);
        // The lists are filled a little after construction, so the handle is not valid at first
        // and has to be tested before done(). EXPECT is used because ASSERT returns without a
        // value and cannot stand in a function that returns one.
        EXPECT_TRUE(test::spin_until([&] { return in(*page).load_task().valid() && in(*page).load_task().done(); }));
        return *page;
    }
    void choose(const QString& game, const QString& position, const QString& periods, const QString& numbers) {
        ui()->ComboBoxLottery->setCurrentText(game);
        // The star must be set before the position, because changing it refills the position list
        // and would throw away an earlier choice. Only 五星 selects five stars here; any other
        // position name is looked for among the three-star ones.
        const int star = ui()->ComboBoxStartRating->findText(QString::number(position == q("五星") ? 5 : 3) + "星");
        ui()->ComboBoxStartRating->setCurrentIndex(star);
        ui()->ComboBoxPosition->setCurrentText(position);
        // Set as typed text and not picked from the list, so that invalid entries such as "abc" or
        // " 200期 " can be tried too.
        ui()->EditableComboBoxNumber->setEditText(periods);
        ui()->TextEdit->setPlainText(numbers);
    }
    // Clicks verify and waits for the run to end.
    void verify() {
        // Old bars are dropped first, so the last bar found afterwards belongs to this click. A
        // click that ends in a warning must also leave a finished task, or the wait below fails. A
        // failing ASSERT here leaves this helper only, not the calling test.
        test::drop_bars(page.get());
        ui()->verifyBtn->click();
        ASSERT_TRUE(
            test::spin_until([&] { return in(*page).verify_task().valid() && in(*page).verify_task().done(); }));
    }
    // Clicks the export button and waits until the file is written (off the GUI thread).
    void export_click() {
        ui()->exportBtn->click();
        // A handle that is not valid counts as finished: with nothing to export or a cancelled
        // dialog there may be no task to wait for.
        EXPECT_TRUE(
            test::spin_until([&] { return !in(*page).export_task().valid() || in(*page).export_task().done(); }));
    }
    void expect_bar(InfoBar::Kind kind, const QString& title, const QString& content) {
        InfoBar* bar = test::last_bar(page.get());
        // Stops before the pointer is used when no bar was shown, and names the text that was
        // expected.
        ASSERT_NE(bar, nullptr) << content.toStdString();
        EXPECT_EQ(bar->kind(), kind);
        EXPECT_EQ(bar->title(), title);
        EXPECT_EQ(bar->content(), content);
        EXPECT_EQ(bar->position(), InfoBarPosition::TOP);
    }
    QStringList row(int r) const {
        QStringList out;
        // Columns in order: period, draw, digits of the position, hit or miss, misses in a row,
        // hits in a row.
        for (int c = 0; c < 6; ++c) out << ui()->ResultTableWidget->item(r, c)->text();
        return out;
    }
    QString stats() const {
        // The five cards in one string, so that one comparison covers them: total, wins, win rate,
        // longest miss streak, longest hit streak, as in "400 80 20.00% 211 6".
        return QStringList{ui()->totalPeriodsValue->text(), ui()->winPeriodsValue->text(), ui()->winRateValue->text(),
                           ui()->maxMissValue->text(), ui()->maxWinValue->text()}
            .join(' ');
    }
    // Page label and the enabled state of first, previous, next and last.
    QString pager() const {
        QString out = ui()->pageInfoLabel->text() + " ";
        // One digit a button, 1 for enabled: "0011" is a first page with more to follow, "1111" a
        // middle page, "1100" the last page and "0000" a single page.
        for (QPushButton* b : {ui()->firstPageBtn, ui()->prevPageBtn, ui()->nextPageBtn, ui()->lastPageBtn})
            out += b->isEnabled() ? "1" : "0";
        return out;
    }
    QByteArray settings_file() const { return test::read_file(q("data/user_settings.json")); }

    // Declared before the page so that it is destroyed after it; the page is built on this
    // container.
    test::PageWorld world;
    std::unique_ptr<HistoryVerifyWidget> page;
    // A copy taken before the test body can replace the hook. The accessor returns a reference, so
    // its type is stripped of it; otherwise this would be another name for the hook and restore
    // nothing.
    const std::remove_reference_t<decltype(HistoryVerifyWidgetTestAccess::ask_save_path())> saved_dialog =
        HistoryVerifyWidgetTestAccess::ask_save_path();
};

TEST_F(HistoryVerifyPageTest, IsBuiltWithItsDefaultsAndFillsItsListsShortlyAfter) {
    // Built directly and not with open_page(), which would wait for the loading and so miss the
    // state before the lists are filled.
    page = std::make_unique<HistoryVerifyWidget>(world.container);
    HistoryVerifyWidget& p = *page;
    EXPECT_EQ(p.objectName(), q("HistoryVerifyWidget"));
    EXPECT_EQ(p.widget()->objectName(), q("HistoryVerificationWidget"));
    EXPECT_EQ(p.widget()->styleSheet(), q("QWidget{background: transparent}"));
    EXPECT_EQ(ui()->ComboBoxLottery->count(), 0) << "the lists are filled about 100 ms later";
    EXPECT_EQ(ui()->ComboBoxLottery->placeholderText(), q("以太坊分分彩"));
    EXPECT_EQ(ui()->EditableComboBoxNumber->currentText(), q("100"));
    EXPECT_EQ(texts(ui()->EditableComboBoxNumber),
              (QStringList{"50", "100", "200", "500", "1000", "10000", q("最大期数")}));
    EXPECT_EQ(ui()->EditableComboBoxNum2->currentText(), q("50"));
    EXPECT_EQ(in(p).page_size, 50);
    EXPECT_EQ(ui()->CaptionLabel_5->text(), q("共0注号码"));
    EXPECT_TRUE(legend_text(ui()->legendLabel->text()).contains(q("连续中奖<5期（浅绿）")));
    EXPECT_EQ(ui()->legendLabel->textFormat(), Qt::RichText);
    EXPECT_TRUE(ui()->verifyBtn->styleSheet().contains("#3b82f6"));
    EXPECT_TRUE(ui()->verifyBtn->styleSheet().contains("QPushButton:disabled {\n    background-color: #9ca3af;"));
    EXPECT_TRUE(ui()->exportBtn->styleSheet().contains("#047857"));
    EXPECT_TRUE(ui()->clearBtn->styleSheet().contains("#b45309"));
    QTableWidget* table = ui()->ResultTableWidget;
    ASSERT_EQ(table->columnCount(), 6);
    QStringList headers;
    for (int c = 0; c < 6; ++c) headers << table->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers,
              (QStringList{q("期号"), q("开奖号码"), q("位置号码"), q("是否中奖"), q("连续未中"), q("连续中奖")}));
    EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(1), QHeaderView::Stretch);
    EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(2), QHeaderView::ResizeToContents);
    EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);

    // From here on the loaded state is checked: three stars and 后三 are the defaults, and
    // star_index_map turns a list index into its number of stars, index 2 being three.
    ASSERT_TRUE(test::spin_until([&] { return in(p).load_task().valid() && in(p).load_task().done(); }));
    EXPECT_EQ(texts(ui()->ComboBoxLottery), (QStringList{q("以太坊分分彩"), kGameName}));
    EXPECT_EQ(in(p).game_code_map.at(kGameName), kGame);
    EXPECT_EQ(texts(ui()->ComboBoxStartRating), (QStringList{q("1星"), q("2星"), q("3星"), q("4星"), q("5星")}));
    EXPECT_EQ(ui()->ComboBoxStartRating->currentText(), q("3星"));
    EXPECT_EQ(in(p).star_index_map, (std::map<int, int>{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}));
    EXPECT_EQ(texts(ui()->ComboBoxPosition), (QStringList{q("中三"), q("前三"), q("后三")}));
    EXPECT_EQ(ui()->ComboBoxPosition->currentText(), q("后三"));
    EXPECT_TRUE(world.log.contains("加载位置列表: 13个位置，5个星级", LogLevel::INFO));

    ui()->ComboBoxStartRating->setCurrentIndex(0);
    EXPECT_EQ(texts(ui()->ComboBoxPosition), (QStringList{q("万位"), q("个位"), q("十位"), q("千位"), q("百位")}));
    EXPECT_EQ(ui()->ComboBoxPosition->currentText(), q("万位"));
    // -1 is what a combo box reports when nothing is selected. It has to leave the five one-star
    // positions as they are.
    in(p)._on_star_changed(-1);
    EXPECT_EQ(ui()->ComboBoxPosition->count(), 5);
}

TEST_F(HistoryVerifyPageTest, WithoutConfiguredGamesTheBuiltInGamesAreOffered) {
    // Replaced before the page is opened, since the page takes its services from the container.
    // This fresh service brings no configured games, so the page has to fall back on its own three
    // and log a warning.
    world.container.register_instance("game_data_service", std::make_shared<GameDataService>(world.lottery_hub));
    open_page();
    EXPECT_EQ(texts(ui()->ComboBoxLottery), (QStringList{q("以太坊分分彩"), q("波场分分彩"), q("币安分分彩")}));
    EXPECT_EQ(in(*page).game_code_map.at(q("币安分分彩")), q("Binance1"));
    EXPECT_TRUE(world.log.contains("未获取到游戏配置，使用默认游戏列表", LogLevel::WARNING));
}

TEST_F(HistoryVerifyPageTest, AMissingServiceStopsTheConstruction) {
    // Holds some of the page's services but not all. The first one that cannot be resolved throws
    // KeyError out of the constructor, so no half-built page remains.
    DIContainer partial;
    partial.register_instance("lottery_hub", world.lottery_hub);
    partial.register_instance("async_coordinator", world.coordinator);
    partial.register_instance("game_data_service", world.game_data_service);
    EXPECT_THROW(HistoryVerifyWidget{partial}, KeyError);
}

TEST_F(HistoryVerifyPageTest, WarningsComeInTheOrderOfTheInputs) {
    open_page();
    // Each case has one or more faulty inputs and names the warning that must win. Blank numbers
    // come before bad periods, as "  " with "abc" shows, and bad periods come before numbers that
    // hold no bet. The last case also shows that " 200期 " is accepted as a count, since the
    // complaint is about the numbers.
    struct Case {
        const char* numbers;
        const char* periods;
        const char* warning;
    } cases[] = {
        {"  ", "abc", "请输入验证号码"},
        {"abc", "abc", "验证期数无效: 无法识别为整数: abc"},
        {"123", "0", "验证期数无效: 期数必须大于0"},
        {"123", "-5期", "验证期数无效: 期数必须大于0"},
        {"123", "1.5", "验证期数无效: 无法识别为整数: 1.5"},
        {"abc", " 200期 ", "未解析到有效号码"},
    };
    for (const Case& c : cases) {
        choose(kGameName, q("后三"), q(c.periods), q(c.numbers));
        verify();
        expect_bar(InfoBar::Kind::Warning, q("提示"), q(c.warning));
    }
    // With valid inputs but no code for the chosen name, the run must stop at the lookup. No
    // results file may have been made by then.
    in(*page).game_code_map.clear();
    choose(kGameName, q("后三"), q("100"), q("123"));
    verify();
    expect_bar(InfoBar::Kind::Warning, q("提示"), q("未找到游戏代码: 波场分分彩"));
    EXPECT_TRUE(world.temp.files().isEmpty());

    // No stored draws: the run fails, and leaves no results file behind.
    in(*page).game_code_map[kGameName] = kGame;
    choose(kGameName, q("后三"), q("最大期数"), q("123"));
    verify();
    // An error bar and not a warning: the inputs were accepted and the run itself failed. The
    // checks below show that the button and the busy flag are back for the next try and that a
    // failed run is not counted in the usage statistics.
    expect_bar(InfoBar::Kind::Error, q("验证失败"), q("未获取到历史数据"));
    EXPECT_TRUE(world.log.contains("开始历史验证: 游戏=TRON1, 位置=后三, 号码数=1, 期数=最大期数", LogLevel::INFO));
    EXPECT_EQ(ui()->verifyBtn->text(), q("开始验证"));
    EXPECT_TRUE(ui()->verifyBtn->isEnabled());
    EXPECT_FALSE(in(*page)._is_verifying);
    EXPECT_TRUE(world.temp.files().isEmpty());
    EXPECT_EQ(world.count("history_verify_records"), 0);
}

TEST_F(HistoryVerifyPageTest, ARunShowsItsStatisticsFirstPageAndHitColours) {
    test::insert_draws(world.tdb, kGame, 120);
    open_page();
    const std::vector<int> back_three{2, 3, 4};
    // The seven newest draws hit (one bet in full-width digits), so a run of five hits shows.
    QStringList bets;
    // Draws 119 down to 113 give 137, 164, 191, 128, 155, 182 and 119, seven different bets. As
    // the digits repeat every ten draws, they hit draws 109 to 103 as well, which makes 14 wins.
    for (int i = 119; i >= 113; --i) bets << digits_at(i, back_three);
    QString fullwidth;
    // U+FF10 is the full-width zero, and the other nine digits follow it in order. The page has to
    // read them as ordinary digits, or the seventh newest draw would miss.
    for (QChar c : bets[6]) fullwidth += QChar(0xFF10 + c.digitValue());
    QStringList typed = bets.mid(0, 6);
    typed << fullwidth;
    choose(kGameName, q("后三"), q("最大期数"), typed.join(q("，")));
    EXPECT_EQ(ui()->CaptionLabel_5->text(), q("共7注号码"));
    verify();

    const std::vector<VerifyResult> expected = expected_rows(120, back_three, bets);
    // The cards are worked out from the replayed rows. Here that gives "120 14 11.67% 103 7":
    // draws 102 to 0 all miss, which is the longest miss streak, and 119 to 113 are the longest
    // run of hits.
    int wins = 0, max_miss = 0, max_hit = 0;
    for (const VerifyResult& r : expected) {
        wins += r.is_hit;
        max_miss = std::max(max_miss, r.consecutive_miss);
        max_hit = std::max(max_hit, r.consecutive_hit);
    }
    const QString rate = QString::number(wins * 100.0 / 120, 'f', 2) + "%";
    EXPECT_EQ(stats(), QStringLiteral("120 %1 %2 %3 %4").arg(wins).arg(rate).arg(max_miss).arg(max_hit));
    expect_bar(InfoBar::Kind::Success, q("验证完成"),
               QStringLiteral("验证了 120 期，中奖 %1 期，中奖率 %2").arg(wins).arg(rate));
    EXPECT_EQ(ui()->verifyBtn->text(), q("开始验证"));

    QTableWidget* table = ui()->ResultTableWidget;
    ASSERT_EQ(table->rowCount(), 50);
    // 120 rows at 50 a page make three pages, the last one holding 20 rows.
    EXPECT_EQ(pager(), q("第 1 / 3 页 0011"));
    for (int r = 0; r < 50; ++r) {
        const VerifyResult& e = expected[static_cast<size_t>(r)];
        EXPECT_EQ(row(r), (QStringList{e.period, e.numbers, digits_at(119 - r, back_three),
                                       e.is_hit ? q("✓ 中奖") : q("✗ 未中"), QString::number(e.consecutive_miss),
                                       QString::number(e.consecutive_hit)}))
            << r;
        const QColor colour = table->item(r, 3)->background().color();
        // Red for a miss, light green for a hit and strong green from the fifth hit in a row; the
        // shades of green differ only in alpha. Rows 3 and 4, with 4 and 5 hits, are the two sides
        // of that limit and are checked by themselves below.
        const QColor want = !e.is_hit                ? QColor(239, 68, 68, 50)
                            : e.consecutive_hit >= 5 ? QColor(16, 185, 129, 100)
                                                     : QColor(16, 185, 129, 50);
        EXPECT_EQ(colour, want) << r;
        // The colour belongs to the hit column; the period cell keeps no brush at all.
        EXPECT_EQ(table->item(r, 0)->background().style(), Qt::NoBrush);
    }
    EXPECT_EQ(table->item(3, 3)->background().color(), QColor(16, 185, 129, 50));
    EXPECT_EQ(table->item(4, 3)->background().color(), QColor(16, 185, 129, 100));

    // The results file is the page's; memory keeps only the first page.
    EXPECT_EQ(in(*page).current_results.size(), 50u);
    EXPECT_EQ(world.temp.files().size(), 1);
    EXPECT_TRUE(QFile::exists(in(*page).current_results_file));

    // Counted in the usage statistics, the win rate as a fraction of one.
    ASSERT_TRUE(test::spin_until([&] { return world.count("history_verify_records") == 1; }));
    // The helper compares whole numbers, so the fraction is scaled to millionths first: 14 / 120
    // becomes 116667. A rate stored as a percentage would come out a hundred times larger.
    EXPECT_EQ(world.tdb.scalar("SELECT CAST(ROUND(win_rate * 1000000) AS INTEGER) FROM history_verify_records"),
              std::llround(wins * 1000000.0 / 120));
    EXPECT_EQ(world.tdb.scalar("SELECT total_periods FROM history_verify_records"), 120);
    EXPECT_TRUE(world.log.contains("已验证 120 期", LogLevel::DEBUG));
}

TEST_F(HistoryVerifyPageTest, ARunKeepsTheStatisticsCardsInViewOfTheScrolledPage) {
    test::insert_draws(world.tdb, kGame, 120);
    open_page();
    // On a laptop screen the page scrolls.
    page->resize(1146, 560);
    page->show();
    page->activateWindow();
    // Layout requests are posted, not handled at once. Without sending them the scroll bar could
    // still have its old range and the check below would prove nothing.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QScrollBar* bar = page->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the page scrolls";
    choose(kGameName, q("后三"), q("最大期数"), q("123 456 789"));
    // A real mouse press and release on the shown page, unlike click() in verify(), so that the
    // run starts the way a user starts it, with the focus and scrolling this brings.
    QTest::mouseClick(ui()->verifyBtn, Qt::LeftButton);
    ASSERT_TRUE(test::spin_until([&] { return in(*page).verify_task().valid() && in(*page).verify_task().done(); }));
    QCoreApplication::processEvents();
    QWidget* viewport = page->viewport();
    // The first and last of the cards stand for the row. Their rectangles are mapped into the
    // viewport and must lie inside it completely, so a card cut at the edge fails too.
    for (QWidget* value : {static_cast<QWidget*>(ui()->totalPeriodsValue), static_cast<QWidget*>(ui()->maxWinValue)})
        EXPECT_TRUE(viewport->rect().contains(QRect(value->mapTo(viewport, QPoint(0, 0)), value->size())))
            << value->objectName().toStdString() << " out of view at scroll " << bar->value();
    test::save_snapshot(page.get(), QStringLiteral("history_verify_scrolled_after_run"));
}

TEST_F(HistoryVerifyPageTest, TheLegendBreaksOnlyBetweenItsEntries) {
    open_page();
    QLabel* legend = ui()->legendLabel;
    const QStringList entries = {q("图例：🟢 连续中奖≥5期（深绿）"),
                                 q("🟡 连续中奖<5期（浅绿）"), q("🔴 未中奖（浅红）")};
    // As the label lays its text out, at widths that fit all, two and one entry a line.
    for (int width : {900, 420, 200}) {
        // The label does not offer its line breaks, so its text is laid out again in a document
        // with the same font and no margin, at the width under test.
        QTextDocument doc;
        doc.setDefaultFont(legend->font());
        doc.setHtml(legend->text());
        doc.setDocumentMargin(0);
        doc.setTextWidth(width);
        doc.size();  // lays the text out
        const QTextBlock block = doc.firstBlock();
        const QTextLayout* layout = block.layout();
        // The text as read, with where each of its characters is in the block.
        const QString shown = block.text();
        QString read;
        // Maps an index in the cleaned text to one in the block. For "a", a joiner and "b", read
        // is "ab" and at is {0, 2}. Without it the positions asked of the layout would slip back
        // by one for each joiner removed.
        std::vector<int> at;
        for (int i = 0; i < shown.size(); ++i) {
            if (shown[i] == QChar(0x2060)) continue;
            read += shown[i] == QChar(0x00A0) ? QChar(u' ') : shown[i];
            at.push_back(i);
        }
        for (const QString& entry : entries) {
            const qsizetype from = read.indexOf(entry);
            ASSERT_GE(from, 0) << entry.toStdString();
            // An entry is whole when its first and last characters lie on the same line.
            const int first = layout->lineForTextPosition(at[static_cast<size_t>(from)]).lineNumber();
            const int last = layout->lineForTextPosition(at[static_cast<size_t>(from + entry.size() - 1)]).lineNumber();
            EXPECT_EQ(first, last) << width << ": " << entry.toStdString() << " is broken";
        }
        if (width == 200) {
            // Guards the test itself: if nothing ever wrapped, the checks above would hold for any
            // text. At 200 pixels the three entries need at least three lines.
            EXPECT_GE(layout->lineCount(), 3) << "a narrow row does break the legend";
        }
    }
}

TEST_F(HistoryVerifyPageTest, TheExportDialogNamesFileTypesInChineseAndShowsWholeTimes) {
    // The program's locale, as it is installed at start.
    const QLocale before;
    // Set before the dialog is made, so that its dates and sizes are formatted for this locale.
    // The default is global to the process, so it is put back when the test ends, even after a
    // failed ASSERT.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    const ScopeExit restore([before] { QLocale::setDefault(before); });
    test::ScopedWorkdir folder;
    QDir().mkpath(folder.file("导出"));
    test::write_file(folder.file("旧结果.csv"), "x");
    QFileDialog dialog(nullptr, q("导出验证结果"), folder.file("结果.csv"), q("CSV文件 (*.csv)"));
    // The native dialog has no Qt child widgets. The tree and sidebar looked up below exist only
    // in Qt's own dialog.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A place with a long name beside the home folder, as a user's desktop
    // lists them; the dialog keeps its places in the user's Qt settings when
    // it goes, so the ones it had are put back first.
    const QList<QUrl> places = dialog.sidebarUrls();
    // Declared after the dialog and therefore run before the dialog is destroyed, which is when
    // the places are saved.
    const ScopeExit keep_places([&dialog, places] { dialog.setSidebarUrls(places); });
    QDir().mkpath(folder.file("历史开奖验证结果导出"));
    dialog.setSidebarUrls(
        {QUrl::fromLocalFile(QDir::homePath()), QUrl::fromLocalFile(folder.file("历史开奖验证结果导出"))});
    prepare_file_dialog(dialog);
    dialog.show();
    auto* tree = dialog.findChild<QTreeView*>("treeView");
    ASSERT_NE(tree, nullptr);
    QAbstractItemModel* model = tree->model();
    // The file model reads the folder in the background, so rows arrive later. Three are expected:
    // two folders and one CSV file.
    ASSERT_TRUE(test::spin_until([&] { return model->rowCount(tree->rootIndex()) == 3; }));
    QCoreApplication::processEvents();
    std::map<QString, QString> types;
    std::map<QString, QString> sizes;
    // Four-digit year, month and day with or without a leading zero, then a 24-hour time, and
    // nothing before or after it.
    const QRegularExpression chinese_time(QStringLiteral("^\\d{4}/\\d{1,2}/\\d{1,2} \\d{2}:\\d{2}$"));
    for (int r = 0; r < 3; ++r) {
        const QModelIndex name = model->index(r, 0, tree->rootIndex());
        // The dialog's columns are name, size, type and time, numbered 0 to 3.
        types[name.data().toString()] = name.siblingAtColumn(2).data().toString();
        sizes[name.data().toString()] = name.siblingAtColumn(1).data().toString();
        const QString time = name.siblingAtColumn(3).data().toString();
        EXPECT_TRUE(chinese_time.match(time).hasMatch()) << time.toStdString() << " is written the Chinese way";
        // The section must be wider than the text by more than 8 pixels, which leaves room for the
        // cell's margins; with less the time would be elided.
        EXPECT_GT(tree->header()->sectionSize(3), tree->fontMetrics().horizontalAdvance(time) + 8)
            << time.toStdString() << " is cut";
    }
    EXPECT_EQ(types[q("导出")], q("文件夹"));
    EXPECT_EQ(types[q("旧结果.csv")], q("CSV 文件"));
    EXPECT_EQ(sizes[q("导出")], QString());
    // The file was written with the single character x. A folder has no size, so its cell stays
    // empty.
    EXPECT_EQ(sizes[q("旧结果.csv")], q("1 字节"));
    // No file here is that large. The text stands for a wide size, as the listed ones are too
    // short to show whether the column has enough room.
    EXPECT_GT(tree->header()->sectionSize(1), tree->fontMetrics().horizontalAdvance(q("1023.0 MB")) + 8)
        << "a size is shown whole";
    // The places on the left show their whole names.
    auto* sidebar = dialog.findChild<QListView*>("sidebar");
    ASSERT_NE(sidebar, nullptr);
    ASSERT_GT(sidebar->model()->rowCount(), 0);
    EXPECT_GE(sidebar->viewport()->width(), sidebar->sizeHintForColumn(0));
    test::save_snapshot(&dialog, QStringLiteral("history_verify_export_dialog"));
}

TEST_F(HistoryVerifyPageTest, PagesAreReadFromTheResultsFile) {
    test::insert_draws(world.tdb, kGame, 1100);
    open_page();
    const std::vector<int> back_three{2, 3, 4};
    const QStringList bets{q("000"), q("123"), q("111")};
    choose(kGameName, q("后三"), q("1000"), bets.join(' '));
    verify();
    // Replays all 1100 draws although the run covers 1000. The first 1000 rows are the same either
    // way, as streaks are counted from the newest draw.
    const std::vector<VerifyResult> expected = expected_rows(1100, back_three, bets);
    QTableWidget* table = ui()->ResultTableWidget;
    EXPECT_EQ(pager(), q("第 1 / 20 页 0011"));

    ui()->nextPageBtn->click();
    EXPECT_EQ(pager(), q("第 2 / 20 页 1111"));
    // Page 2 starts at index 50, and page 19 below at 900. The last row of page 20 is index 999,
    // which is draw 100.
    EXPECT_EQ(row(0)[0], expected[50].period);
    ui()->lastPageBtn->click();
    EXPECT_EQ(pager(), q("第 20 / 20 页 1100"));
    ASSERT_EQ(table->rowCount(), 50);
    EXPECT_EQ(row(49)[0], expected[999].period) << "the run stops at the 1000 periods asked for";
    // Of these bets only 000 ever hits, last at draw 1000, which is index 99. Row 999 therefore
    // stands at 900 misses in a row, a streak that runs across 18 pages and has to survive reading
    // one page alone.
    EXPECT_EQ(row(49)[4], QString::number(expected[999].consecutive_miss));
    // The button is disabled on the last page, so the click must not move beyond it.
    ui()->nextPageBtn->click();
    EXPECT_EQ(pager(), q("第 20 / 20 页 1100"));
    ui()->prevPageBtn->click();
    EXPECT_EQ(row(0)[0], expected[900].period);
    ui()->firstPageBtn->click();
    EXPECT_EQ(pager(), q("第 1 / 20 页 0011"));

    // A page size that is no whole number of at least one changes nothing.
    ui()->nextPageBtn->click();
    // Tried from page 2 and not from page 1, because a valid size goes back to the first page.
    // Staying on page 2 shows that the entry was ignored and not applied with the old value.
    for (const char* text : {"", "abc", "12.5", "0", "-5"}) {
        ui()->EditableComboBoxNum2->setEditText(q(text));
        EXPECT_EQ(in(*page).page_size, 50) << text;
        EXPECT_EQ(pager(), q("第 2 / 20 页 1111")) << text;
    }
    // Blanks around the number are accepted. 1000 rows at 300 a page make four pages, the last
    // holding 100.
    ui()->EditableComboBoxNum2->setEditText(q(" 300 "));
    EXPECT_EQ(in(*page).page_size, 300);
    EXPECT_EQ(pager(), q("第 1 / 4 页 0011"));
    ui()->lastPageBtn->click();
    ASSERT_EQ(table->rowCount(), 100);
    EXPECT_EQ(row(99)[0], expected[999].period);

    // A file removed behind the page's back: an empty page and an error bar, never a crash.
    QFile::remove(in(*page).current_results_file);
    test::drop_bars(page.get());
    ui()->firstPageBtn->click();
    EXPECT_EQ(table->rowCount(), 0);
    expect_bar(InfoBar::Kind::Error, q("读取失败"), q("验证结果文件已不存在，请重新验证"));
    // The label has moved to page 1 although nothing could be read, and the number of pages is
    // kept.
    EXPECT_EQ(pager(), q("第 1 / 4 页 0011"));
}

// Paging through a run moves nothing sideways: not the columns on a short
// last page (fewer row numbers, nothing to scroll), not the buttons beside
// the page number when it gains a digit.
TEST_F(HistoryVerifyPageTest, PagingLeavesTheColumnsAndThePagingRowInPlace) {
    test::insert_draws(world.tdb, kGame, 1100);
    open_page();
    page->resize(1146, 700);
    page->show();
    // 1005 rows make 20 full pages and a last one of 5, the short page this test needs.
    choose(kGameName, q("后三"), q("1005"), q("123 456"));
    verify();
    QTableWidget* table = ui()->ResultTableWidget;
    const auto x_of = [&](QWidget* w, int x = 0) { return w->mapTo(page.get(), QPoint(x, 0)).x(); };
    // Left edge and width of every column and of every widget of the paging row.
    const auto places = [&] {
        // Posted layout requests and the table's own delayed layout are carried out before
        // anything is measured. Otherwise the positions could be those of the page shown before.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        table->doItemsLayout();
        QApplication::sendPostedEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QStringList out;
        QHeaderView* header = table->horizontalHeader();
        for (int c = 0; c < 6; ++c)
            out << QStringLiteral("column %1 at %2 +%3")
                       .arg(c)
                       .arg(x_of(header, header->sectionViewportPosition(c)))
                       .arg(header->sectionSize(c));
        for (QWidget* w :
             std::initializer_list<QWidget*>{ui()->EditableComboBoxNum2, ui()->firstPageBtn, ui()->prevPageBtn,
                                             ui()->pageInfoLabel, ui()->nextPageBtn, ui()->lastPageBtn})
            out << QStringLiteral("%1 at %2 +%3").arg(w->objectName()).arg(x_of(w)).arg(w->width());
        return out.join('\n').toStdString();
    };
    const std::string first = places();
    // Goes up to page 10, where the page number gains its second digit.
    for (int page_number = 2; page_number <= 10; ++page_number) {
        ui()->nextPageBtn->click();
        ASSERT_EQ(ui()->pageInfoLabel->text(), QStringLiteral("第 %1 / 21 页").arg(page_number));
        EXPECT_EQ(places(), first) << "page " << page_number;
    }
    ui()->lastPageBtn->click();
    EXPECT_EQ(pager(), q("第 21 / 21 页 1100"));
    ASSERT_EQ(table->rowCount(), 5);
    EXPECT_EQ(places(), first) << "the last page";
    EXPECT_EQ(table->verticalScrollBar()->maximum(), 0) << "the last page has nothing to scroll";
}

TEST_F(HistoryVerifyPageTest, AnUnreadableResultsFileShowsAnErrorAndThePageStaysUsable) {
    test::insert_draws(world.tdb, kGame, 80);
    open_page();
    choose(kGameName, q("后三"), q("100"), q("000"));
    verify();
    QByteArray content = test::read_file(in(*page).current_results_file);
    // Overwrites the character after the last comma with x, so a single number near the end of the
    // file can no longer be read. The run has 80 rows and two pages, which leaves the first page
    // intact.
    content.replace(content.lastIndexOf(','), 2, ",x");
    test::write_file(in(*page).current_results_file, content);
    test::drop_bars(page.get());
    ui()->lastPageBtn->click();
    expect_bar(InfoBar::Kind::Error, q("读取失败"), q("读取验证结果失败: 无法读取为整数: x"));
    // Unlike a file that is gone, which empties the table, a file that cannot be parsed leaves the
    // rows already shown.
    EXPECT_EQ(ui()->ResultTableWidget->rowCount(), 50) << "the table keeps its rows";
    // Page one can still be read from the same file: the damage lies beyond the lines it needs.
    ui()->firstPageBtn->click();
    EXPECT_EQ(ui()->ResultTableWidget->rowCount(), 50);
}

TEST_F(HistoryVerifyPageTest, TheDigitsShownAreThoseOfThePositionTheRunUsed) {
    // Added before the page opens so that it is among the loaded positions. It uses places 0, 1
    // and 4, a set with gaps, so digits taken from a neighbouring run of places would not match.
    ASSERT_TRUE(run(world.position_service->add_custom_position(q("A万千个"), {0, 1, 4}, 3)));
    test::insert_draws(world.tdb, kGame, 30);
    open_page();
    EXPECT_EQ(texts(ui()->ComboBoxPosition), (QStringList{q("A万千个"), q("中三"), q("前三"), q("后三")}));
    EXPECT_EQ(ui()->ComboBoxPosition->currentText(), q("后三"));

    // A custom position is verified on its own digits.
    const std::vector<int> custom{0, 1, 4};
    // Draw 29 is 9,2,0,3,7 and gives 927; draw 20 is 0,2,0,0,0 and gives 020. They are rows 0 and
    // 9 of the table, newest first.
    const QStringList bets{digits_at(29, custom), digits_at(20, custom)};
    choose(kGameName, q("A万千个"), q("100"), bets.join('\n'));
    verify();
    const std::vector<VerifyResult> expected = expected_rows(30, custom, bets);
    EXPECT_EQ(row(0)[2], digits_at(29, custom));
    EXPECT_EQ(row(0)[3], q("✓ 中奖"));
    EXPECT_EQ(row(9)[3], expected[9].is_hit ? q("✓ 中奖") : q("✗ 未中"));
    EXPECT_TRUE(expected[9].is_hit);

    // Choosing another position later changes neither the table nor the export.
    ui()->ComboBoxStartRating->setCurrentIndex(0);
    // A new page size fills the table again. The digits in column 2 must then come from the
    // position the run used and not from the one now selected.
    ui()->EditableComboBoxNum2->setCurrentText("20");
    EXPECT_EQ(row(0)[2], digits_at(29, custom));
    const QString target = world.workdir.file("out.csv");
    HistoryVerifyWidgetTestAccess::ask_save_path() = [&](QWidget*, const QString&, const QString&, const QString&) {
        return target;
    };
    export_click();
    const QList<QByteArray> lines = test::read_file(target).split('\n');
    EXPECT_TRUE(lines[1].startsWith(expected[0].period.toUtf8() + ",\"" + expected[0].numbers.toUtf8() + "\"," +
                                    digits_at(29, custom).toUtf8() + ","));
}

TEST_F(HistoryVerifyPageTest, TheResultsFileGoesWithTheNextRunTheClearActionAndThePage) {
    test::insert_draws(world.tdb, kGame, 60);
    open_page();
    choose(kGameName, q("后三"), q("100"), q("000"));
    verify();
    // Kept as a copy of the path, since current_results_file names another file after the next
    // run.
    const QString first = in(*page).current_results_file;
    ASSERT_TRUE(QFile::exists(first));
    verify();
    const QString second = in(*page).current_results_file;
    EXPECT_FALSE(QFile::exists(first)) << "a new run removes the last run's file";
    EXPECT_EQ(world.temp.files().size(), 1);

    ui()->clearBtn->click();
    expect_bar(InfoBar::Kind::Success, q("已清空"), q("已清空验证结果"));
    EXPECT_FALSE(QFile::exists(second));
    EXPECT_EQ(stats(), q("0 0 0% 0 0"));
    EXPECT_EQ(ui()->ResultTableWidget->rowCount(), 0);
    EXPECT_EQ(pager(), q("第 1 / 1 页 0000"));
    EXPECT_EQ(ui()->TextEdit->toPlainText(), q("000")) << "the inputs stay";
    // With no results the export stops at the warning. No save dialog is installed in this test,
    // so it also must not get as far as asking for a path.
    export_click();
    expect_bar(InfoBar::Kind::Warning, q("提示"), q("没有可导出的数据"));

    verify();
    EXPECT_EQ(world.temp.files().size(), 1);
    page.reset();
    EXPECT_TRUE(world.temp.files().isEmpty()) << "the page takes its file along";
}

TEST_F(HistoryVerifyPageTest, ASecondClickWhileARunIsUnderWayOnlyWarns) {
    // Enough draws to keep the first run going while the second click comes. No events are handled
    // between the two clicks.
    test::insert_draws(world.tdb, kGame, 3000);
    open_page();
    choose(kGameName, q("后三"), q("最大期数"), q("000"));
    test::drop_bars(page.get());
    ui()->verifyBtn->click();
    // A handle to the first task is kept, because verify_task() may name a different one after the
    // second click. The test waits for both before it looks at the bars.
    const async_core::TaskHandle first = in(*page).verify_task();
    ui()->verifyBtn->click();
    ASSERT_TRUE(test::spin_until([&] { return first.done() && in(*page).verify_task().done(); }));
    QStringList contents;
    // The warning and the first run's result may both be on show and in either order, so the
    // contents are searched instead of looking at the last bar.
    for (InfoBar* bar : test::bars(page.get())) contents << bar->content();
    EXPECT_TRUE(contents.contains(q("正在验证中，请稍候..."))) << contents.join('|').toStdString();
    EXPECT_EQ(ui()->totalPeriodsValue->text(), q("3000"));
    EXPECT_TRUE(world.log.contains("已验证 1000 期", LogLevel::DEBUG));
}

TEST_F(HistoryVerifyPageTest, ProgressShowsOnTheVerifyButton) {
    open_page();
    // 29 of 100 shows 28%: the double 29 / 100 * 100 is 28.999999999999996, and its fraction is
    // cut off, not rounded. A total of 0 must give 0% and not divide by zero.
    const std::tuple<int, int, const char*> cases[] = {{29, 100, "验证中 28%"},
                                                       {0, 0, "验证中 0%"},
                                                       {2000, 10000, "验证中 20%"},
                                                       {5, 5, "验证中 100%"},
                                                       {3000, 10000, "验证中 30%"}};
    for (const auto& [current, total, text] : cases) {
        in(*page)._on_verify_progress(current, total);
        EXPECT_EQ(ui()->verifyBtn->text(), q(text));
    }
}

TEST_F(HistoryVerifyPageTest, TheExportStreamsEveryResultAsCsv) {
    // An empty path is how the dialog reports a cancel. It is installed before the first export,
    // which should warn about missing data without needing a path.
    HistoryVerifyWidgetTestAccess::ask_save_path() = [](QWidget*, const QString&, const QString&, const QString&) {
        return QString();
    };
    test::insert_draws(world.tdb, kGame, 2350);
    open_page();
    export_click();
    expect_bar(InfoBar::Kind::Warning, q("提示"), q("没有可导出的数据"));

    choose(kGameName, q("后三"), q("最大期数"), q("000 012"));
    verify();
    test::drop_bars(page.get());
    export_click();
    EXPECT_TRUE(test::bars(page.get()).isEmpty()) << "a cancelled dialog shows nothing";

    QString offered;
    const QString target = world.workdir.file("export.csv");
    HistoryVerifyWidgetTestAccess::ask_save_path() = [&](QWidget*, const QString& caption, const QString& name,
                                                         const QString& filters) {
        // Records what the page asks of the dialog. The middle of the suggested file name varies,
        // so only its beginning and end are compared below.
        offered = caption + "|" + name + "|" + filters;
        return target;
    };
    export_click();
    EXPECT_TRUE(offered.startsWith(q("导出验证结果|历史验证结果_")));
    EXPECT_TRUE(offered.endsWith(q(".csv|CSV文件 (*.csv);;所有文件 (*.*)")));
    expect_bar(InfoBar::Kind::Success, q("导出成功"), q("已导出 2350 条记录到 ") + InfoBar::elidePath(target));
    EXPECT_EQ(test::last_bar(page.get())->toolTip(), target);

    const QByteArray content = test::read_file(target);
    // The byte order mark tells spreadsheet programs that the file is UTF-8; without it many show
    // the Chinese headers garbled.
    EXPECT_TRUE(content.startsWith("\xEF\xBB\xBF" +
                                   q("期号,开奖号码,位置号码,是否中奖,连续未中,连续中奖,中奖号码\r\n").toUtf8()));
    EXPECT_TRUE(content.endsWith("\r\n"));
    // 2350 rows and one header line, each ended by a carriage return and a line feed.
    EXPECT_EQ(content.count("\r\n"), 2351);
    const std::vector<VerifyResult> expected = expected_rows(2350, {2, 3, 4}, {q("000"), q("012")});
    const QList<QByteArray> lines = content.split('\n');
    // First, middle and last row. Index 2349 is draw 0, whose digits 000 are a bet, so this row
    // also checks the hit text and the hit number. The other two are misses with an empty last
    // field.
    for (size_t i : {size_t(0), size_t(1234), size_t(2349)}) {
        const VerifyResult& e = expected[i];
        // The lines were split at the line feed alone, so the carriage return is still at the end
        // of each. The hit text has no tick or cross here, unlike the table.
        const QString want = e.period + ",\"" + e.numbers + "\"," + digits_at(2349 - static_cast<int>(i), {2, 3, 4}) +
                             "," + (e.is_hit ? q("中奖") : q("未中")) + "," + QString::number(e.consecutive_miss) +
                             "," + QString::number(e.consecutive_hit) + "," + e.hit_numbers.join(',') + "\r";
        EXPECT_EQ(QString::fromUtf8(lines[static_cast<qsizetype>(i) + 1]), want) << i;
    }

    // A target that cannot be written: an error bar and no half-written file.
    const QString unwritable = world.workdir.file("missing/folder/export.csv");
    HistoryVerifyWidgetTestAccess::ask_save_path() = [&](QWidget*, const QString&, const QString&, const QString&) {
        return unwritable;
    };
    export_click();
    InfoBar* bar = test::last_bar(page.get());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->title(), q("导出失败"));
    EXPECT_TRUE(bar->content().startsWith(q("导出过程发生错误: ")));
    EXPECT_FALSE(QFile::exists(unwritable));

    // The results file gone: an error, not "0 records exported".
    QFile::remove(in(*page).current_results_file);
    export_click();
    // The target still cannot be written at this point, yet the message is about the results file,
    // so the missing source is what gets reported.
    expect_bar(InfoBar::Kind::Error, q("导出失败"), q("导出过程发生错误: 验证结果文件已不存在，请重新验证"));
}

TEST_F(HistoryVerifyPageTest, TheExportWritesOffTheGuiThreadWithTheButtonBusyAndElidesALongPath) {
    test::insert_draws(world.tdb, kGame, 2350);
    open_page();
    choose(kGameName, q("后三"), q("最大期数"), q("000 012"));
    verify();
    // Three long folder names make the path too long for a bar, which forces the shortening
    // checked at the end.
    const QString folder = world.workdir.file(QString(12, u'd') + "/" + QString(40, u'e') + "/" + QString(40, u'f'));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString target = folder + "/历史验证结果_导出.csv";
    HistoryVerifyWidgetTestAccess::ask_save_path() = [&](QWidget*, const QString&, const QString&, const QString&) {
        return target;
    };
    const QString idle = ui()->exportBtn->text();
    test::drop_bars(page.get());
    ui()->exportBtn->click();
    // The click returns before the file is written: the page shows the busy state meanwhile.
    ASSERT_TRUE(in(*page).export_task().valid());
    // No events are handled between the click and these checks, so the page cannot yet have taken
    // in the end of the export.
    EXPECT_FALSE(in(*page).export_task().done());
    EXPECT_FALSE(ui()->exportBtn->isEnabled());
    EXPECT_EQ(ui()->exportBtn->text(), q("导出中..."));
    ASSERT_TRUE(test::spin_until([&] { return in(*page).export_task().done(); }));
    EXPECT_TRUE(ui()->exportBtn->isEnabled());
    EXPECT_EQ(ui()->exportBtn->text(), idle);
    EXPECT_EQ(test::read_file(target).count("\r\n"), 2351);

    InfoBar* bar = test::last_bar(page.get());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->title(), q("导出成功"));
    EXPECT_EQ(bar->toolTip(), target) << "the whole path";
    EXPECT_TRUE(bar->content().contains(QChar(0x2026))) << bar->content().toStdString();
    EXPECT_TRUE(bar->content().endsWith(q("导出.csv"))) << "the file's name stays";
    // The path is shortened before it is given to the bar. The bar must then show it as it is and
    // not cut it a second time, which could remove the file name.
    EXPECT_EQ(bar->shownContent(), bar->content()) << "nothing is cut off";
}

TEST_F(HistoryVerifyPageTest, EveryDropDownListOpensReadable) {
    open_page();
    page->show();
    const QList<QComboBox*> boxes = page->findChildren<QComboBox*>();
    ASSERT_GE(boxes.size(), 3) << "star, position, periods";
    for (QComboBox* box : boxes) {
        box->showPopup();
        QAbstractItemView* list = box->view();
        ASSERT_TRUE(test::spin_until([&] { return list->isVisible(); })) << box->objectName().toStdString();
        // The frame, the list and its viewport each paint a background of their own. One of them
        // being transparent or dark is enough to make the entries hard to read, so all three must
        // be opaque and light.
        for (QWidget* w : {list->parentWidget(), static_cast<QWidget*>(list), list->viewport()}) {
            const QColor fill = w->palette().color(w->backgroundRole());
            EXPECT_EQ(fill.alpha(), 255) << box->objectName().toStdString() << " " << w->metaObject()->className();
            EXPECT_GT(fill.lightness(), 200) << box->objectName().toStdString();
        }
        box->hidePopup();
    }
}

TEST_F(HistoryVerifyPageTest, BetsArePastedCountedAndEmptied) {
    open_page();
    ui()->TextEdit->setPlainText(q("12345，67890, 13579"));
    EXPECT_EQ(ui()->CaptionLabel_5->text(), q("共3注号码"));
    ui()->TextEdit->setPlainText(q("12a34 abc 12a34"));
    EXPECT_EQ(ui()->CaptionLabel_5->text(), q("共2注号码"));

    // With an empty clipboard, paste must change nothing and stay silent, so the text from before
    // is still expected. Only a paste that brings text replaces the numbers and shows a bar.
    QApplication::clipboard()->clear();
    test::drop_bars(page.get());
    ui()->PastePushButton->click();
    EXPECT_EQ(ui()->TextEdit->toPlainText(), q("12a34 abc 12a34"));
    EXPECT_TRUE(test::bars(page.get()).isEmpty());
    QApplication::clipboard()->setText("111\n222");
    ui()->PastePushButton->click();
    EXPECT_EQ(ui()->CaptionLabel_5->text(), q("共2注号码"));
    expect_bar(InfoBar::Kind::Success, q("成功"), q("已粘贴剪贴板内容"));

    ui()->CleanPillPushButton->click();
    EXPECT_EQ(ui()->CaptionLabel_5->text(), q("共0注号码"));
    expect_bar(InfoBar::Kind::Success, q("成功"), q("已清空号码"));
    // Clearing an empty field is no error and reports success again.
    ui()->CleanPillPushButton->click();
    expect_bar(InfoBar::Kind::Success, q("成功"), q("已清空号码"));
}

TEST_F(HistoryVerifyPageTest, InputsAreRememberedAcrossARestartAndNothingIsWrittenAtStart) {
    open_page();
    EXPECT_TRUE(world.log.contains("没有找到上次的设置，使用默认值", LogLevel::INFO));
    EXPECT_FALSE(settings_file().contains("history_verify")) << "filling the lists stores nothing";

    ui()->TextEdit->setPlainText(q("123\n456"));
    // One edit stores the whole section, not just the numbers. The keys are compared as a list, so
    // their order counts too.
    const UserSettings::Json first = get_user_settings().get_section(q("history_verify"));
    QStringList keys;
    for (const auto& [key, value] : first.items()) keys << QString::fromStdString(key);
    EXPECT_EQ(keys, (QStringList{"numbers", "game", "star", "position", "period_count", "page_size"}));
    EXPECT_EQ(first["numbers"], "123\n456");
    EXPECT_EQ(first["position"], "后三");

    ui()->ComboBoxLottery->setCurrentText(kGameName);
    // The second entry is two stars. Its position list is filled again and 前二 becomes the current
    // position, which is why that name is expected without having been chosen here.
    ui()->ComboBoxStartRating->setCurrentIndex(1);
    ui()->EditableComboBoxNumber->setCurrentIndex(3);
    ui()->EditableComboBoxNum2->setCurrentIndex(3);
    const UserSettings::Json stored = get_user_settings().get_section(q("history_verify"));
    EXPECT_EQ(stored, (UserSettings::Json{{"numbers", "123\n456"},
                                          {"game", "波场分分彩"},
                                          {"star", "2星"},
                                          {"position", "前二"},
                                          {"period_count", "500"},
                                          {"page_size", "200"}}));
    // The file is compared byte for byte after the restart, which would reveal a write even if it
    // stored equal values in another form.
    const QByteArray before = settings_file();

    // A restart: the inputs come back without being stored again.
    page.reset();
    // Drops the settings held in memory, so the next page has to get them from the file. The log
    // is cleared as well, since the count of saves below must begin at zero.
    reset_user_settings();
    world.log.clear();
    open_page();
    // The position is restored after the lists are loaded and so can come later than the end of
    // open_page(). Its log line marks the end of the restoring.
    ASSERT_TRUE(test::spin_until([&] { return world.log.contains("恢复位置选择: 前二"); }));
    EXPECT_EQ(ui()->TextEdit->toPlainText(), q("123\n456"));
    EXPECT_EQ(ui()->CaptionLabel_5->text(), q("共2注号码"));
    EXPECT_EQ(ui()->ComboBoxLottery->currentText(), kGameName);
    EXPECT_EQ(ui()->ComboBoxStartRating->currentText(), q("2星"));
    EXPECT_EQ(ui()->ComboBoxPosition->currentText(), q("前二"));
    EXPECT_EQ(ui()->EditableComboBoxNumber->currentText(), q("500"));
    EXPECT_EQ(ui()->EditableComboBoxNum2->currentText(), q("200"));
    EXPECT_EQ(in(*page).page_size, 200);
    // Restoring sets the same widgets a user would. None of these changes may be taken for an edit
    // and saved.
    EXPECT_EQ(world.log.count("已保存历史验证设置"), 0);
    EXPECT_EQ(settings_file(), before);

    // From now on one change is stored once.
    ui()->TextEdit->setPlainText(q("789"));
    EXPECT_EQ(world.log.count("已保存历史验证设置"), 1);
    EXPECT_EQ(get_user_settings().get_section(q("history_verify"))["numbers"], "789");
}

TEST_F(HistoryVerifyPageTest, RememberedValuesThatNoLongerFitLeaveTheDefaults) {
    // The game is not offered, 后二 is no three-star position, and 777 and 30 are not in their
    // lists. The star alone still fits, and it is the default anyway.
    get_user_settings().set_section(q("history_verify"), UserSettings::Json{{"numbers", ""},
                                                                            {"game", "老游戏"},
                                                                            {"star", "3星"},
                                                                            {"position", "后二"},
                                                                            {"period_count", "777"},
                                                                            {"page_size", "30"}});
    open_page();
    // There is no log line to wait for when nothing is restored. The pause gives a late restore
    // time to do harm, without which the checks could pass too early.
    test::spin_for(250);
    EXPECT_EQ(ui()->ComboBoxLottery->currentText(), q("以太坊分分彩"));
    EXPECT_EQ(ui()->ComboBoxPosition->currentText(), q("后三"));
    EXPECT_EQ(ui()->EditableComboBoxNumber->currentText(), q("100"));
    EXPECT_EQ(ui()->EditableComboBoxNum2->currentText(), q("50"));
    EXPECT_EQ(in(*page).page_size, 50);
    EXPECT_FALSE(world.log.contains("恢复游戏选择"));
}

TEST_F(HistoryVerifyPageTest, ARunFitsTheMainWindowAtBothSizes) {
    test::insert_draws(world.tdb, kGame, 400);
    open_page();
    QStringList bets{q("000"), q("012")};
    // Draw 389 has the same digits as 399, so 337 is entered twice and must still count one hit a
    // draw. The seven different bets hit 70 of draws 300 to 399.
    for (int i : {399, 398, 397, 396, 395, 394, 392, 389}) bets << digits_at(i, {2, 3, 4});
    choose(kGameName, q("后三"), q("最大期数"), bets.join(' '));
    verify();
    const QString shown = stats() + " | " + pager();
    // One size below and one above the limit that chooses the snapshot's name. Page and numbers
    // are kept from the run, so showing the page in a window must change neither cards nor pager.
    for (QSize size : {QSize(1200, 800), QSize(1500, 1150)}) {
        const test::HostedPage hosted = test::snapshot_in_window(
            page.get(), FluentIcon::HISTORY, q("历史验证"),
            size.width() > 1200 ? QStringLiteral("history_verify_page_large") : QStringLiteral("history_verify_page"),
            size);
        EXPECT_EQ(hosted.window, size);
        EXPECT_TRUE(hosted.fits()) << "page " << hosted.page.width() << "x" << hosted.page.height() << ", needs "
                                   << hosted.page_minimum.width() << "x" << hosted.page_minimum.height();
        EXPECT_EQ(stats() + " | " + pager(), shown);
    }
    // The 70 hits and the ten of 000, at draws 0 to 90, make 80 of 400. The longest miss streak
    // runs from draw 301 down to 91, which is 211, and the longest hit streak from 399 to 394,
    // which is 6.
    EXPECT_EQ(shown, q("400 80 20.00% 211 6 | 第 1 / 8 页 0011"));
}

}  // namespace
