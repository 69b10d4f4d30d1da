// The road of a game's draws on its own: which draws wait and why, for how
// long, what a pass may judge, what the store is told, and what a restart
// reads back. Each case a labelled row over a small road.

#include "src/application/draws/draw_road.h"
#include "src/core/utils/beijing_time.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace {

// Rows and tests ask about this one game; the case about clearing uses a second code to show that
// state is kept per game.
const QString kGame = QStringLiteral("TRON1");

QDateTime at(const char* text) { return beijing_time::parse(QString::fromLatin1(text)); }

WaitingDraw waiting(const char* period, const char* open_time, bool early = false) {
    return {kGame, QString::fromLatin1(period), QString::fromLatin1(open_time), early, true};
}

DrawGap gap(const char* after, const char* before, GapSource source, const char* opened) {
    DrawGap g{kGame, QString::fromLatin1(after), QString::fromLatin1(before), source};
    g.opened_at = QString::fromLatin1(opened);
    return g;
}

// A road read from a store that ran from 10:00 to 10:30 and runs again since 11:00.
DrawRoad road_of(StoredRoad stored) {
    // The finished run comes in with the stored state and the current one through ran(), so
    // nothing ran between 10:30 and 11:00. `stored` is taken by value: a row of the const table is
    // copied and stays as written.
    stored.runs.push_back({"2026-03-02 10:00:00", "2026-03-02 10:30:00"});
    DrawRoad road;
    road.load(std::move(stored));
    road.ran({"2026-03-02 11:00:00", "2026-03-02 11:00:00"});
    return road;
}

// What a save of this run left waiting.
SavedDraws saved_waiting(std::vector<WaitingDraw> draws) {
    SavedDraws out;
    out.waiting = std::move(draws);
    return out;
}

// Keeps the order of the plan, so comparing the result checks the order of judging as well as
// which draws are in it.
QStringList periods(const std::vector<WaitingDraw>& draws) {
    QStringList out;
    for (const WaitingDraw& w : draws) out << w.period;
    return out;
}

// One row: `stored` is loaded, `then` changes the road after that, and the plan made at `now` must
// match the last three fields. A null `then` means the stored state alone decides.
struct PlanCase {
    const char* what;
    StoredRoad stored;
    std::function<void(DrawRoad&)> then;
    const char* now;
    QStringList judged;
    DrawRoad::Wait wait;
    const char* until;  // "" for none
};

// The rows fix each bound to the second. A gap first seen at 11:00:00 holds at 11:09:59 and no
// longer at 11:10:00, so the bound itself is already outside the wait. One first seen at 11:07:00
// holds until 11:17:00, a history missing since 11:00:30 until 11:10:30. The gap of a running sync
// is the exception: opened at 09:00 and fillable by the cloud alone, it still holds at 12:30 and
// gives no bound.
const PlanCase kPlanCases[] = {
    {"waiting draws are judged oldest first",
     {.waiting = {waiting("0003", "2026-03-02 11:03:00"), waiting("0002", "2026-03-02 11:02:00")}},
     nullptr,
     "2026-03-02 11:05:00",
     {"0002", "0003"},
     DrawRoad::Wait::None,
     ""},
    {"a gap of the API's below holds the draw at its upper end and above, ten minutes from its first sight",
     {.gaps = {gap("0001", "0005", GapSource::Api, "2026-03-02 11:00:00")},
      .waiting = {waiting("0005", "2026-03-02 11:05:00"), waiting("0006", "2026-03-02 11:06:00")}},
     nullptr,
     "2026-03-02 11:09:59",
     {},
     DrawRoad::Wait::Gap,
     "2026-03-02 11:10:00"},
    {"the same gap past its bound holds nothing",
     {.gaps = {gap("0001", "0005", GapSource::Api, "2026-03-02 11:00:00")},
      .waiting = {waiting("0005", "2026-03-02 11:05:00")}},
     nullptr,
     "2026-03-02 11:10:00",
     {"0005"},
     DrawRoad::Wait::None,
     ""},
    {"a draw below a gap is judged; the gap holds those above it",
     {.gaps = {gap("0004", "0008", GapSource::Api, "2026-03-02 11:07:00")},
      .waiting = {waiting("0003", "2026-03-02 11:03:00"), waiting("0009", "2026-03-02 11:09:00")}},
     nullptr,
     "2026-03-02 11:09:30",
     {"0003"},
     DrawRoad::Wait::Gap,
     "2026-03-02 11:17:00"},
    {"a gap only the cloud can fill holds nothing",
     {.gaps = {gap("0001", "0005", GapSource::Cloud, "2026-03-02 11:09:00")},
      .waiting = {waiting("0006", "2026-03-02 11:06:00")}},
     nullptr,
     "2026-03-02 11:09:30",
     {"0006"},
     DrawRoad::Wait::None,
     ""},
    {"a running cloud sync's gap holds, whoever can fill it",
     {.gaps = {gap("0001", "0005", GapSource::Cloud, "2026-03-02 09:00:00")},
      .waiting = {waiting("0006", "2026-03-02 11:06:00")}},
     [](DrawRoad& r) { r.hold_sync_gap(kGame, gap("0001", "0005", GapSource::Cloud, "")); },
     "2026-03-02 12:30:00",
     {},
     DrawRoad::Wait::Gap,
     ""},
    {"a missing history holds ten minutes from when it went missing",
     {.waiting = {waiting("0002", "2026-03-02 11:02:00")}, .history_missing_since = {{kGame, "2026-03-02 11:00:30"}}},
     nullptr,
     "2026-03-02 11:10:00",
     {},
     DrawRoad::Wait::History,
     "2026-03-02 11:10:30"},
    {"an early draw waits for its confirmation a minute past its time, the draws below it judged",
     {},
     [](DrawRoad& r) {
         // Both draws come in one save and differ in the early flag. 0003 opens at 11:03:00, so
         // its wait ends at 11:04:00, and at 11:03:59 it is still held while 0002 goes through.
         r.saved(kGame, {},
                 saved_waiting({waiting("0002", "2026-03-02 11:02:00"), waiting("0003", "2026-03-02 11:03:00", true)}));
     },
     "2026-03-02 11:03:59",
     {"0002"},
     DrawRoad::Wait::Early,
     "2026-03-02 11:04:00"},
    {"an early draw confirmed is judged",
     {},
     [](DrawRoad& r) {
         r.saved(kGame, {}, saved_waiting({waiting("0003", "2026-03-02 11:03:00", true)}));
         DrawSaveOptions o;
         // The confirmation names the draw with its early flag still set; being listed in
         // `confirm` is what ends the wait. At 11:03:10 the minute's bound is fifty seconds off,
         // so only the confirmation can have released it.
         o.confirm.push_back(waiting("0003", "2026-03-02 11:03:00", true));
         r.saved(kGame, o, {});
     },
     "2026-03-02 11:03:10",
     {"0003"},
     DrawRoad::Wait::None,
     ""},
    {"a judged draw is not asked about again",
     {.waiting = {waiting("0002", "2026-03-02 11:02:00"), waiting("0003", "2026-03-02 11:03:00")}},
     [](DrawRoad& r) { r.reported(kGame, {.judged = {"0002"}}); },
     "2026-03-02 11:05:00",
     {"0003"},
     DrawRoad::Wait::None,
     ""},
};

// Found by gtest through the argument's namespace; without it a failing row would be printed as
// raw bytes.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.what; }

class DrawRoadPlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(DrawRoadPlan, SaysWhatAPassJudgesAndWhereItStopsUntilTheWaitsBound) {
    const PlanCase& c = GetParam();
    DrawRoad road = road_of(c.stored);
    // Calling an empty std::function throws, so rows without a change skip this step.
    if (c.then) c.then(road);
    const DrawRoad::Plan plan = road.plan(kGame, at(c.now));
    EXPECT_EQ(periods(plan.judge), c.judged);
    EXPECT_EQ(plan.wait, c.wait);
    EXPECT_EQ(plan.until ? beijing_time::text(*plan.until).toStdString() : std::string(), c.until);
}

// gtest accepts only unique names of letters, digits and underscores, so the label with its spaces
// goes through row_name together with the row's index.
INSTANTIATE_TEST_SUITE_P(Rows, DrawRoadPlan, ::testing::ValuesIn(kPlanCases),
                         [](const ::testing::TestParamInfo<PlanCase>& info) {
                             return test::row_name(info.index, info.param.what);
                         });

TEST(DrawRoad, JudgesNothingWhileTheStoresRoadIsUnread) {
    // Neither load() nor ran() was called. The road must answer with a wait of its own, or an
    // unread store would look like one without waiting draws.
    EXPECT_EQ(DrawRoad().plan(kGame, at("2026-03-02 11:00:00")).wait, DrawRoad::Wait::Unread);
}

TEST(DrawRoad, TheDrawsDrawnWhileTheProgramRanAreThoseWithinItsRunsAndAfterAClearing) {
    DrawRoad road = road_of({});
    // The first run was last seen at 10:30:00 and a tick of fifteen seconds is allowed past that:
    // 10:30:15 still counts, 10:30:16 does not.
    const std::pair<const char*, bool> cases[] = {
        {"2026-03-02 09:59:59", false},                                 // before the first run
        {"2026-03-02 10:15:00", true},  {"2026-03-02 10:30:15", true},  // within a tick past the last moment seen
        {"2026-03-02 10:30:16", false},                                 // the program stood still from then on
        {"2026-03-02 10:59:59", false}, {"2026-03-02 11:00:00", true},  // this run's period has no end yet
        {"2026-03-02 23:00:00", true},
    };
    for (const auto& [time, judged] : cases)
        EXPECT_EQ(road.drawn_while_running(kGame, QString::fromLatin1(time)), judged) << time;
    // 11:15 lies within the current run and was accepted until now; the clearing at 11:30 alone
    // turns the answer, and only for this game.
    road.cleared(kGame, "2026-03-02 11:30:00");
    EXPECT_FALSE(road.drawn_while_running(kGame, "2026-03-02 11:15:00")) << "judged before the clearing";
    EXPECT_TRUE(road.drawn_while_running(kGame, "2026-03-02 11:31:00"));
    EXPECT_TRUE(road.drawn_while_running("Binance1", "2026-03-02 11:15:00")) << "another game's clearing";
    const DrawRoad::Plan plan = road.plan(kGame, at("2026-03-02 11:31:00"));
    EXPECT_TRUE(plan.refilling && plan.cut_history);
    // The request to refill stands in each plan until a pass reports it done; a pass that fails
    // before reporting would be asked again.
    road.reported(kGame, {.refilled = true});
    EXPECT_FALSE(road.plan(kGame, at("2026-03-02 11:31:00")).refilling);
}

TEST(DrawRoad, TheStoreLearnsWhatWasJudgedAndCountedAndARestartReadsItBack) {
    // The highest stored mark is 7, so the next one is 8.
    DrawRoad road = road_of({.marks = {{kGame, "0001", 7}}});
    EXPECT_EQ(road.next_mark(), 8u);
    // A second mark while the first is counted, not written yet.
    road.reported(kGame, {.counted = 7});
    SavedDraws stored;
    // Mark 9 arrives after 7 was counted. The plan must compare the marks and ask for the recount
    // of 9, not take the game as counted.
    stored.mark = RecountMark{kGame, "0001", 9};
    stored.waiting.push_back(waiting("0004", "2026-03-02 11:04:00"));
    road.saved(kGame, {}, stored);
    EXPECT_EQ(road.next_mark(), 10u) << "a mark once given is never given again";
    const DrawRoad::Plan plan = road.plan(kGame, at("2026-03-02 11:05:00"));
    ASSERT_TRUE(plan.recount) << "the newer mark is not counted yet";
    EXPECT_EQ(plan.recount->mark, 9u);
    EXPECT_EQ(periods(plan.judge), QStringList{"0004"});

    road.reported(kGame, {.judged = {"0004"}, .counted = 9});
    const JudgingWrite write = road.to_write();
    ASSERT_EQ(write.judged.size(), 1u);
    EXPECT_EQ(write.judged.front().second, "0004");
    // Marks 7 and 9 were both reported as counted, yet one entry is left: the newer count stands
    // for the older.
    ASSERT_EQ(write.counted.size(), 1u);
    EXPECT_EQ(write.counted.front().mark, 9u);
    // Handing the write back settles exactly what it held. The counted mark must outlive it, or
    // the next plan would ask for the same recount again.
    road.written(write);
    EXPECT_TRUE(road.to_write().empty());
    EXPECT_FALSE(road.plan(kGame, at("2026-03-02 11:05:00")).recount);

    // Read back at a restart: a draw that waited stays waiting, one saved
    // early whose time came after the run ended was drawn while nothing ran,
    // and a draw judged but not yet written is not judged again.
    DrawRoad restarted;
    // Reported before load(), as a judgement the store has not heard of: the store still lists
    // 0007 as waiting and must not bring it back.
    restarted.reported(kGame, {.judged = {"0007"}});
    // The run ended at 10:30. 0005 at 10:20 falls within it and waits on; 0006 at 10:45 falls in
    // the pause before 11:00 and is dropped; 0007 is already judged.
    restarted.load({.waiting = {waiting("0005", "2026-03-02 10:20:00"), waiting("0006", "2026-03-02 10:45:00", true),
                                waiting("0007", "2026-03-02 10:25:00")},
                    .runs = {{"2026-03-02 10:00:00", "2026-03-02 10:30:00"}}});
    restarted.ran({"2026-03-02 11:00:00", "2026-03-02 11:00:00"});
    EXPECT_EQ(periods(restarted.plan(kGame, at("2026-03-02 11:00:00")).judge), QStringList{"0005"});
    const JudgingWrite dropped = restarted.to_write();
    EXPECT_EQ(dropped.judged.size(), 2u) << "the early draw's wait ends with the next write, as the judged one's";
}

TEST(DrawRoad, AGapNarrowedKeepsWhenItWasFirstSeenAndItsFailedFills) {
    DrawRoad road = road_of({.gaps = {gap("0001", "0009", GapSource::Api, "2026-03-02 11:00:00")}});
    DrawGap tried = road.gaps(kGame).front();
    tried.tries = 2;
    tried.next_try_at = "2026-03-02 11:02:00";
    road.gap_changed(tried);
    // The save reports the same lower end with a nearer upper end and a later sighting. The road
    // must narrow its gap, not add a second one, and keep 11:00:00: taking over 11:03:00 would
    // start the ten minutes anew and hold draws until 11:13 instead of 11:10.
    DrawSaveOptions narrowed;
    narrowed.open_gap = gap("0001", "0005", GapSource::Api, "2026-03-02 11:03:00");
    road.saved(kGame, narrowed, {});
    ASSERT_EQ(road.gaps(kGame).size(), 1u);
    const DrawGap now = road.gaps(kGame).front();
    EXPECT_EQ(now.before_period, "0005");
    EXPECT_EQ(now.opened_at, "2026-03-02 11:00:00");
    EXPECT_EQ(now.tries, 2);
    EXPECT_EQ(now.next_try_at, "2026-03-02 11:02:00");
}

}  // namespace
