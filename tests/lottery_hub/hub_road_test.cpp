// What the draw hub tells its road about each save, on the real store: the
// draws that wait, their confirmation, the recount mark of older draws, an
// answer that contradicts itself, and what a restart reads back of it.

#include "src/application/draws/lottery_data_hub_test_access.h"
#include "src/core/utils/beijing_time.h"
#include "src/infrastructure/database/async_db.h"
#include "tests/lottery_hub/hub_fixture.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace hub_test;
using test::run;

const QString kGame = QStringLiteral("TRON1");

class HubRoadTest : public HubTest {
protected:
    LotteryData draw_at(const QString& period, const QDateTime& when, const QString& numbers = "1,2,3,4,5") {
        return test::draw_record(kGame, period, numbers, beijing_time::text(when));
    }
    DrawRoad::Plan plan() { return run(hub->judging(kGame)); }
    QString newest() const { return api_draws(kGame, 1).front().period; }
    QString next_of(const QString& period) const {
        return period.left(8) +
               QString::number(period.mid(8).toInt() + 1).rightJustified(period.size() - 8, QLatin1Char('0'));
    }
};

// A draw saved before its time waits until a save after its time brings it
// again; one saved again still before its time stays early, and the
// confirmation survives a restart.
TEST_F(HubRoadTest, AnEarlyDrawIsConfirmedOnlyBySaveAfterItsTimeAndStaysConfirmed) {
    run(hub_access(*hub).save_api_data(kGame, api_draws(kGame, 5), false));
    run(hub_access(*hub).running_since(beijing_time::text(app_clock::now().addSecs(-60))));
    const QDateTime due = app_clock::now().addSecs(40);
    const LotteryData early = draw_at(next_of(newest()), due);
    run(hub_access(*hub).save_api_data(kGame, {early}, true));
    EXPECT_EQ(plan().wait, DrawRoad::Wait::Early);
    clock_.advance_ms(20'000);
    run(hub_access(*hub).save_api_data(kGame, {early}, true));
    EXPECT_EQ(plan().wait, DrawRoad::Wait::Early) << "saved again before its time: its numbers may still change";
    clock_.advance_ms(30'000);
    run(hub_access(*hub).save_api_data(kGame, {early}, true));
    EXPECT_EQ(plan().wait, DrawRoad::Wait::None);
    ASSERT_EQ(plan().judge.size(), 1u);

    LotteryDataHub restarted(std::make_shared<LotteryRepository>(test::shared_engine(tdb)), cache, api, kKey);
    const DrawRoad::Plan after = run(restarted.judging(kGame));
    EXPECT_EQ(after.wait, DrawRoad::Wait::None) << "the confirmation was written with its save";
    ASSERT_EQ(after.judge.size(), 1u);
    EXPECT_EQ(after.judge.front().period, early.period);
}

// What a pass reports is the store's only once a statistics write that
// carried it was taken: a refused one keeps it pending (a kill then judges
// the draw again at the next start), the next that lands ends it.
TEST_F(HubRoadTest, AReportedJudgementIsWrittenOnlyWithAWriteTheStoreTook) {
    run(hub_access(*hub).save_api_data(kGame, api_draws(kGame, 5), false));
    run(hub_access(*hub).running_since(beijing_time::text(app_clock::now().addSecs(-60))));
    const LotteryData live = draw_at(next_of(newest()), app_clock::now().addSecs(-5));
    run(hub_access(*hub).save_api_data(kGame, {live}, true));
    ASSERT_EQ(plan().judge.size(), 1u);
    hub->report(kGame, {.judged = {live.period}});
    EXPECT_TRUE(plan().judge.empty()) << "judged: not asked about again";
    EXPECT_EQ(hub->pending_judging_write().judged.size(), 1u);
    const auto judged_at_a_restart = [this] {
        LotteryDataHub restarted(std::make_shared<LotteryRepository>(test::shared_engine(tdb)), cache, api, kKey);
        return run(restarted.judging(kGame)).judge.size();
    };
    // The statistics write's transaction, rolled back or committed.
    const auto carrier = [this](bool refuse) -> LotteryDataHub::JudgingCarrier {
        return [this, refuse](TransactionBody road) -> async_core::Task<bool> {
            EXPECT_TRUE(road != nullptr) << "the pending write is handed in";
            const TransactionBody body = [&](Transaction& tx) -> async_core::Task<> {
                if (road) co_await road(tx);
                if (refuse) throw std::runtime_error("disk full");
            };
            try {
                co_await tdb.db().transaction(body);
            } catch (const std::exception&) {
                co_return false;
            }
            co_return true;
        };
    };

    run(hub->write_judging(carrier(true)));
    EXPECT_EQ(hub->pending_judging_write().judged.size(), 1u) << "refused: still pending";
    EXPECT_EQ(judged_at_a_restart(), 1u);
    run(hub->write_judging(carrier(false)));
    EXPECT_TRUE(hub->pending_judging_write().empty());
    EXPECT_EQ(judged_at_a_restart(), 0u);
}

// Two saves of older draws before any pass counted them: the mark keeps the
// older one's period, so the recount reaches back to it.
TEST_F(HubRoadTest, ASecondMarkKeepsTheFirstOnesOlderPeriod) {
    const QList<LotteryData> all = api_draws(kGame, 300);
    run(hub_access(*hub).save_api_data(kGame, all.mid(0, 100), false));
    run(hub_access(*hub).save_api_data(kGame, all.mid(250, 50), false));  // the oldest
    run(hub_access(*hub).save_api_data(kGame, all.mid(150, 50), false));  // newer than those
    const std::optional<RecountMark> mark = hub_access(*hub).road().mark(kGame);
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->oldest_period, all.back().period);
}

// An answer of two rows listing one period with two numbers decides nothing:
// neither is stored until the source agrees with itself.
TEST_F(HubRoadTest, ATwoRowAnswerThatContradictsItselfStoresNeither) {
    const QList<LotteryData> newest_two = api_draws(kGame, 1);
    QJsonArray data;
    for (const char* numbers : {"1,1,1,1,1", "2,2,2,2,2"})
        data.append(QJsonObject{
            {"betNo", newest_two.front().period},
            {"openNumber", numbers},
            {"openTime", beijing_time::parse(newest_two.front().open_time).toUTC().toString("yyyy-MM-dd HH:mm:ss")}});
    scripted[kGame] = fake_http::Response::json(QJsonObject{{"info", "success"}, {"data", data}});
    EXPECT_TRUE(run(hub->fetch_newest(kGame, 2)).isEmpty());
    EXPECT_TRUE(log.contains("拒绝号码前后矛盾的开奖数据", LogLevel::WARNING));
}

}  // namespace
