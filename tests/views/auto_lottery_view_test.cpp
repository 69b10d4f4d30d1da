// The auto-draw page: one card per game the automatic draw service runs, three
// to a row (fewer on a narrow page), each with its game's newest stored draw; live updates from the
// signal bus; the header's running state; the refresh; the card's chips.

#include "src/presentation/ui/views/auto_lottery_view/auto_lottery_view.h"
#include "src/application/draws/lottery_data_hub_test_access.h"
#include "src/presentation/ui/views/auto_lottery_view/lottery_status_card.h"
#include "tests/views/views_world.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QScrollBar>

namespace {

using namespace views_test;

// Drives the page against a service whose game list is filled in by hand, and reads the result
// back from the page's own widgets. The fixture puts configuration and service into the container
// before a page is made, since the page is given nothing but that container. Draws reach the cards
// in two ways: read from the test database by page tasks, which a test must wait for, or announced
// by the hub over the signal bus, which the tests check without waiting. The last test feeds a
// card directly, without a page.
const char* kFourGames =
    "games:\n"
    "  Ethereum1: {name: 以太坊分分彩, enabled: true}\n"
    "  TRON1: {name: 波场分分彩}\n"
    "  Binance1: {enabled: true}\n"
    "  BTC1: {name: 比特币分分彩}\n";

class AutoLotteryViewTest : public PageWorld {
protected:
    void SetUp() override {
        PageWorld::SetUp();
        // The configuration has to be in place first: the service on the next line is built from
        // container.config().
        container.set_config(parse_yaml(kFourGames));
        service = std::make_shared<AutoLotteryService>(hub, container.config());
        // As start_from_config would list them, without starting any job.
        service->enabled_games = {"Ethereum1", "TRON1", "Binance1", "BTC1"};
        container.register_instance("auto_lottery_service", service);
    }
    void TearDown() override {
        // Covers a test that leaves the scheduler running; the service is shut down while the
        // world it works in still stands.
        if (service->is_running()) test::run(service->shutdown());
        PageWorld::TearDown();
    }

    std::unique_ptr<AutoLotteryView> make_page() {
        auto page = std::make_unique<AutoLotteryView>(container);
        page->resize(1100, 640);
        return page;
    }
    bool loaded(AutoLotteryView& page) {
        // The message stays in the log once written, so for a later load on the same page this
        // tells no more than the task count does.
        return test::spin_until([&] { return page.running_tasks() == 0 && log.contains("初始开奖数据加载完成"); });
    }
    static QStringList chips(LotteryStatusCard* card) {
        QStringList out;
        // Layout items that are not labels, such as a stretch, give a null cast and are skipped. A
        // label with empty text still counts, which is how "1,,3" is seen to make three chips.
        for (int i = 0; i < card->numbers_container->count(); ++i)
            if (auto* chip = qobject_cast<QLabel*>(card->numbers_container->itemAt(i)->widget())) out << chip->text();
        return out;
    }
    static QString shown(LotteryStatusCard* card) {
        // With no chips the middle part is empty and leaves two spaces, so an empty card reads "--
        // --".
        return card->period_label->text() + " " + chips(card).join(',') + " " + card->time_label->text();
    }

    std::shared_ptr<AutoLotteryService> service;
};

TEST_F(AutoLotteryViewTest, CardsFillRowsOfThreeTitledFromTheConfiguration) {
    auto page = make_page();
    ASSERT_EQ(page->lottery_cards.size(), 4u);
    // Binance1 has no name in the configuration, so its title falls back to the code.
    const std::vector<std::pair<QString, QString>> titles = {
        {"Ethereum1", "以太坊分分彩"}, {"TRON1", "波场分分彩"}, {"Binance1", "Binance1"}, {"BTC1", "比特币分分彩"}};
    for (size_t i = 0; i < titles.size(); ++i) {
        LotteryStatusCard* card = *page->lottery_cards.find(titles[i].first);
        EXPECT_EQ(card->title_label->text(), titles[i].second);
        // The -1 values match no expected cell: a card missing from the layout leaves them
        // untouched and fails the checks below.
        int row = -1, column = -1, row_span = 0, column_span = 0;
        page->cards_layout->getItemPosition(page->cards_layout->indexOf(card), &row, &column, &row_span, &column_span);
        // BTC1, at index 3, opens the second row: 3 / 3 = 1 and 3 % 3 = 0.
        EXPECT_EQ(row, int(i / 3)) << titles[i].first.toStdString();
        EXPECT_EQ(column, int(i % 3)) << titles[i].first.toStdString();
        EXPECT_LE(card->width(), 340);
        EXPECT_GE(card->width(), 280);
    }
    EXPECT_TRUE(log.contains("初始化了 4 个游戏卡片"));
    EXPECT_TRUE(log.contains("自动开奖视图初始化"));
}

// A page too narrow for three cards (960x540 logical at 2x scale) takes as
// many a row as fit, none cut; widened again, three.
TEST_F(AutoLotteryViewTest, ANarrowPageTakesFewerCardsARowAndNoneIsCut) {
    auto page = make_page();
    page->show();
    struct Case {
        int width;
        int columns;
    };
    // Cards are at least 280 wide: three need 840 and do not fit in 700, while two need 560, which
    // leaves a 560 page no room for gaps or margins. The last case widens the page again to see
    // the columns come back.
    for (const Case c : {Case{700, 2}, Case{560, 1}, Case{1100, 3}}) {
        SCOPED_TRACE("page " + std::to_string(c.width) + " wide");
        page->resize(c.width, 640);
        // Layout work arrives as posted events, and handling one can post another, so a single
        // turn may stop before the cards have settled.
        for (int turn = 0; turn < 3; ++turn) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
        int i = 0;
        // Iteration order is taken as display order, so i is the card's place: with two columns
        // the fourth card sits at row 1, column 1.
        for (const auto& [code, card] : page->lottery_cards) {
            int row = -1, column = -1, row_span = 0, column_span = 0;
            page->cards_layout->getItemPosition(page->cards_layout->indexOf(card), &row, &column, &row_span,
                                                &column_span);
            EXPECT_EQ(row, i / c.columns) << code.toStdString();
            EXPECT_EQ(column, i % c.columns) << code.toStdString();
            // Mapped to the viewport, because a position inside the scrolled content would not
            // tell whether the card is cut at the visible edge.
            const QRect shown(card->mapTo(page->viewport(), QPoint(0, 0)), card->size());
            EXPECT_LE(shown.right(), page->viewport()->rect().right()) << code.toStdString() << " is cut";
            ++i;
        }
        EXPECT_EQ(page->horizontalScrollBar()->maximum(), 0) << "nothing to scroll sideways";
    }
}

TEST_F(AutoLotteryViewTest, TheFirstLoadShowsEachGamesNewestDrawOrThePlaceholder) {
    // Draws are one minute apart and numbered from 1, so the twelfth from midnight is 0012 at
    // 00:11, and the third from 08:00 is 0003 at 08:02.
    test::insert_draws(tdb, "Ethereum1", 12);
    test::insert_draws(tdb, "TRON1", 3, "20250106", "2025-01-06 08:00:00");
    auto page = make_page();
    ASSERT_TRUE(loaded(*page));
    EXPECT_EQ(shown(*page->lottery_cards.find("Ethereum1")), "202501050012 1,1,0,7,3 2025-01-05 00:11:00");
    EXPECT_EQ(shown(*page->lottery_cards.find("TRON1")), "202501060003 2,0,0,4,6 2025-01-06 08:02:00");
    EXPECT_EQ(shown(*page->lottery_cards.find("BTC1")), "--  --");
    EXPECT_TRUE(log.contains("数据库中没有开奖数据: BTC1", LogLevel::WARNING));
    EXPECT_TRUE(log.contains("加载初始数据成功: Ethereum1 - 202501050012"));

    // Chip colours follow the place in the draw.
    LotteryStatusCard* card = *page->lottery_cards.find("Ethereum1");
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(
            card->numbers_container->itemAt(i)->widget()->styleSheet().contains(LotteryStatusCard::kChipColours[i]));
    test::save_snapshot(page.get(), "auto_lottery_view");
}

TEST_F(AutoLotteryViewTest, AnnouncedDrawsReachTheirCardLiveAndAClearingEmptiesIt) {
    test::insert_draws(tdb, "TRON1", 3);
    auto page = make_page();
    ASSERT_TRUE(loaded(*page));
    const QList<LotteryData> draws = {test::draw_record("TRON1", "202501059999", "9,8,7,6,5", "2025-01-05 23:59:00"),
                                      test::draw_record("TRON1", "202501059998", "1,1,1,1,1", "2025-01-05 23:58:00")};
    // Nothing is awaited after this call: the announcement has to have reached the card by the
    // time run returns.
    test::run(hub_access(*hub).save_api_data("TRON1", draws));
    EXPECT_EQ(shown(*page->lottery_cards.find("TRON1")), "202501059999 9,8,7,6,5 2025-01-05 23:59:00")
        << "the newest row of the announcement only";

    // Other games, unknown games and empty codes change nothing.
    Q_EMIT signalBus().lottery_data_updated("ETH9", {LotteryData{"ETH9", "1", "1,2,3,4,5", "t"}});
    Q_EMIT signalBus().lottery_data_updated("", {});
    EXPECT_EQ(shown(*page->lottery_cards.find("TRON1")), "202501059999 9,8,7,6,5 2025-01-05 23:59:00");

    test::run(hub->clear_lottery_data("TRON1"));
    EXPECT_EQ(shown(*page->lottery_cards.find("TRON1")), "--  --");
}

TEST_F(AutoLotteryViewTest, TheHeaderShowsWhetherTheServiceRuns) {
    auto page = make_page();
    EXPECT_EQ(page->status_label->text(), QStringLiteral("状态: 已停止"));
    // Starting the scheduler alone is enough for the service to count as running.
    service->scheduler->start();
    // Called directly so that this check does not depend on the page's own timing; the stop below
    // is left for the page to notice.
    page->_update_status();
    EXPECT_EQ(page->status_label->text(), QStringLiteral("状态: 运行中"));
    EXPECT_TRUE(page->status_label->styleSheet().contains("#27ae60"));
    service->stop();
    // The page reads the state again on its own.
    EXPECT_TRUE(test::spin_until([&] { return page->status_label->text() == QStringLiteral("状态: 已停止"); }));
}

TEST_F(AutoLotteryViewTest, RefreshReloadsAndReportsEvenWhenAGameFails) {
    test::insert_draws(tdb, "Binance1", 2);
    auto page = make_page();
    ASSERT_TRUE(loaded(*page));
    // Written to the database, not saved through the hub, so the refresh has to fetch it. Period
    // 202501070001 sorts after the 20250105 draws already shown.
    test::insert_draws(tdb, "Binance1", 1, "20250107");
    close_bars(page.get());
    page->refresh_btn->click();
    // Read straight after the click, before the reload has ended, so the first bar must be shown
    // by the click itself.
    EXPECT_EQ(bar_texts(page.get()), QStringList{"刷新|正在刷新开奖数据..."});
    ASSERT_TRUE(test::spin_until([&] { return page->running_tasks() == 0; }));
    EXPECT_EQ((*page->lottery_cards.find("Binance1"))->period_label->text(), "202501070001");
    EXPECT_EQ(bar_texts(page.get()), (QStringList{"刷新|正在刷新开奖数据...", "成功|开奖数据已刷新"}));
    EXPECT_EQ(bars(page.get()).back().duration, 2000);
}

struct ChipCase {
    QVariant numbers;
    QStringList chips;
};

TEST_F(AutoLotteryViewTest, TheCardShowsWhatItIsGiven) {
    LotteryStatusCard card("TRON1", "波场分分彩");
    // A card shows at most five chips, trims spaces and keeps an empty part as an empty chip. The
    // placeholder, empty text and an invalid value all give no chips.
    const std::vector<ChipCase> cases = {
        {QStringLiteral("3,8,0,1,6"), {"3", "8", "0", "1", "6"}},
        {QStringLiteral("8"), {"8"}},
        {QStringLiteral("1,2,3,4,5,6,7"), {"1", "2", "3", "4", "5"}},
        {QStringLiteral("1, 2"), {"1", "2"}},
        {QStringLiteral("1,,3"), {"1", "", "3"}},
        {QStringLiteral("a,(b"), {"a", "(b"}},
        {QStringLiteral("--"), {}},
        {QStringLiteral(""), {}},
        {QVariant(), {}},
    };
    for (const ChipCase& c : cases) {
        // Fills the card with three chips first, so that chips left over from an earlier update
        // would show up in the comparison.
        card.update_lottery_data({{"numbers", QStringLiteral("1,2,3")}});
        card.update_lottery_data({{"period", "P"}, {"numbers", c.numbers}, {"open_time", "T"}});
        EXPECT_EQ(chips(&card), c.chips) << c.numbers.toString().toStdString();
    }
    card.update_lottery_data({});
    EXPECT_EQ(shown(&card), "--  --");
    card.update_lottery_data({{"period", "P"}, {"numbers", "1"}, {"open_time", 5}});
    EXPECT_EQ(card.time_label->text(), "--") << "a time that is not text";
    // Numbers that are not text: the period is set, the chips go, the time stays; logged, not thrown.
    card.update_lottery_data({{"period", "Q"}, {"numbers", QVariantList{1, 2}}, {"open_time", "T2"}});
    // The "--" is the time left by the previous update; "T2" does not arrive because the update
    // fails at the numbers, after the period was set.
    EXPECT_EQ(shown(&card), "Q  --");
    EXPECT_TRUE(log.contains("更新开奖数据失败", LogLevel::ERROR));
}

}  // namespace
