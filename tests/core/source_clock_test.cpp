// The draw source's clock as the program estimates it: rows of answers seen
// on a machine whose clock stands off the source's (or is set forward, or
// sleeps), each with where the estimate must stand afterwards. One draw a
// minute; a fresh sight is one a poll met a second after the answer before.

#include "src/core/utils/source_clock.h"
#include "src/core/utils/clock.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr qint64 kMinute = 60'000;
const QDateTime kFirstDraw(QDate(2026, 3, 2), QTime(9, 0, 0), Qt::UTC);

// The source's draws and a machine whose clock stands `skew` ms off it (positive: behind).
class Feed {
public:
    // The run begins (the program's clock read) when the source's reads the first draw's time and 30 s.
    explicit Feed(qint64 skew) : skew_(skew), clock(kFirstDraw.addSecs(30).addMSecs(-skew)) {}

    // The source's time now (the machine's plus the skew).
    QDateTime source_now() const { return clock.now().addMSecs(skew_); }
    // The program's clock moves on until the source's reads `t`.
    void until(const QDateTime& t) { clock.advance_ms(std::max<qint64>(0, source_now().msecsTo(t))); }

    QDateTime drawn(int k) const { return kFirstDraw.addMSecs(k * kMinute); }
    QString period(int k) const { return QStringLiteral("20260302%1").arg(k, 4, 10, QLatin1Char('0')); }

    // Game `game` answers with draw `k` on top when the source's clock is `age_ms` past its time.
    qint64 see(const QString& game, int k, qint64 age_ms, QDateTime listed = {}) {
        until(drawn(k).addMSecs(age_ms));
        return source_clock().observe({game, period(k), listed.isValid() ? listed : drawn(k), kMinute});
    }
    // A poll a second apart: the answer before still topped by draw k - 1, then draw k fresh.
    qint64 poll(const QString& game, int k, qint64 age_ms = 800, QDateTime listed = {}) {
        see(game, k - 1, age_ms - 1000 + kMinute);
        return see(game, k, age_ms, listed);
    }
    // The machine's clock set forward (the source's is not).
    void step(qint64 ms) {
        clock.step_ms(ms);
        skew_ -= ms;
    }
    // How far the estimate stands from the source's true time, ms (positive: ahead).
    qint64 error() const { return source_now().msecsTo(source_clock().now()); }

private:
    qint64 skew_;

public:
    app_clock::FakeClock clock;
};

struct Row {
    const char* name;
    qint64 skew;  // source minus machine, ms
    std::function<void(Feed&)> play;
    qint64 error_at_most;  // how far the estimate may stand from the true time at the end, ms
    bool placed = true;
};

class SourceClockRow : public ::testing::TestWithParam<Row> {};

TEST_P(SourceClockRow, TheEstimateStandsWhereTheSourcesAnswersPutIt) {
    const Row& row = GetParam();
    Feed feed(row.skew);
    row.play(feed);
    EXPECT_LE(std::abs(feed.error()), row.error_at_most) << "estimate off by " << feed.error() << " ms";
    EXPECT_EQ(source_clock().placed(), row.placed);
}

const Row kRows[] = {
    {"a right clock: the first answer agrees, nothing moves", 0,
     [](Feed& f) {
         EXPECT_EQ(f.see("A", 0, 31'000), 0);
         EXPECT_EQ(f.poll("A", 1), 0) << "a draw seen 0.8 s late agrees";
     },
     1000},
    {"a clock an hour ahead at a first start: placed by the first answer and the first fresh draw", -60 * kMinute,
     [](Feed& f) {
         EXPECT_LT(f.see("A", 0, 31'000), 0);
         EXPECT_LE(std::abs(f.error()), 30'000) << "half a draw's spacing on from the draw met";
         EXPECT_GT(source_clock().at_own(app_clock::boot_ms() - 1000), f.drawn(0))
             << "the run, begun a second before, began after that draw";
         f.poll("A", 1);
     },
     1000},
    {"a clock four minutes behind: the run of draws ahead is the source's time", 4 * kMinute,
     [](Feed& f) {
         EXPECT_GT(f.see("A", 0, 31'000), 0);
         f.poll("A", 1);
     },
     1000},
    {"a clock three minutes ahead restored from the last run: the first answer agrees", -3 * kMinute,
     [](Feed& f) {
         source_clock().restore(-3 * kMinute);
         EXPECT_EQ(source_clock().known(), SourceClock::Known::Restored);
         EXPECT_EQ(f.see("A", 0, 31'000), 0);
     },
     1000},
    {"placed, one draw listed 3 s early moves nothing; a second game agreeing moves it", 0,
     [](Feed& f) {
         f.poll("A", 1);
         EXPECT_EQ(f.poll("B", 2, 800, f.drawn(2).addSecs(3)), 0) << "one draw early";
         EXPECT_EQ(f.poll("A", 3), 0);
         EXPECT_EQ(f.poll("A", 4, 800, f.drawn(4).addSecs(3)), 0);
         EXPECT_GT(f.poll("B", 5, 800, f.drawn(5).addSecs(3)), 0) << "two games agree";
     },
     4000},
    {"placed, one game's source 10 s late among timely ones moves nothing", 0,
     [](Feed& f) {
         f.poll("A", 1);
         for (int k = 2; k < 8; ++k) {
             EXPECT_EQ(f.poll("A", k), 0);
             EXPECT_EQ(f.poll("B", k, 10'800), 0);
         }
     },
     1000},
    {"the machine's clock set forward five minutes while placed: nothing moves but the offset", 0,
     [](Feed& f) {
         f.poll("A", 1);
         const qint64 before = source_clock().offset_ms();
         f.step(5 * kMinute);
         EXPECT_EQ(source_clock().offset_ms(), before - 5 * kMinute);
         EXPECT_EQ(f.poll("A", 2), 0);
     },
     1000},
    {"a suspend of ten minutes: the estimate goes on through it", 0,
     [](Feed& f) {
         f.poll("A", 1);
         f.clock.sleep_ms(10 * kMinute);
         EXPECT_EQ(f.poll("A", 12), 0);
     },
     1000},
    {"placed, a fresh draw less than a second ahead raises the estimate to it", 1200,
     [](Feed& f) {
         f.poll("A", 1, 1500);
         EXPECT_GT(f.poll("A", 2, 500), 0);
     },
     600},
};

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
    std::string name;
    for (const char c : std::string(info.param.name)) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return std::to_string(info.index) + "_" + name.substr(0, 60);
}

INSTANTIATE_TEST_SUITE_P(Rows, SourceClockRow, ::testing::ValuesIn(kRows), row_name);

}  // namespace
