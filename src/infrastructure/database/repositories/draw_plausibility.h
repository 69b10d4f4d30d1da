#pragma once

// Whether draws can be what they claim before the draw store takes them: the
// period form of each game (learned from the store, or from its first draws)
// and the draw time, which may not lie ahead of the draw source's clock as the
// program estimates it (source_clock()). The store asks it before every save,
// and its reads keep to the game's form through it.

#include "src/core/records/lottery_models.h"
#include "src/core/utils/draw_period.h"
#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/repositories/i_lottery_repository.h"

#include <QHashFunctions>  // std::hash<QString>
#include <QList>
#include <QSet>
#include <QString>

#include "src/infrastructure/async_core/coro.h"

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class DrawPlausibility {
public:
    explicit DrawPlausibility(std::shared_ptr<AsyncDB> db);

    // How far a draw's time may lie ahead of the source's clock as estimated, which may be a little off.
    static constexpr std::chrono::minutes kFutureDrawTolerance{3};
    // Refused future draws remembered (so logged once) per game at most; the
    // nearest are forgotten first. More than the largest answer of the API.
    static constexpr std::size_t kFutureDrawsRemembered = 12000;

    // The length most of the game's digit periods have, and whether they are
    // dated; learned from the store once (and from the first draws saved).
    async_core::Task<std::optional<PeriodForm>> period_form(QString game_code);
    // Per game: its stored form, or for a game without one the form most of
    // these draws share; a dated period must be dated no later than tomorrow
    // (Beijing date), an undated one may lead the newest stored by kMaxSequenceLead.
    // A draw whose time lies more than kFutureDrawTolerance after the
    // source's now is no draw yet: refused too, and each such period logged
    // once while it is refused.
    async_core::Task<QList<LotteryData>> plausible_draws(QList<LotteryData> draws);
    // Logs the games holding stored periods that are not all digits and those
    // whose digit periods break the game's form (learned here); the number of
    // such rows. Reads only. A few reads per game, `pause` after each.
    async_core::Task<int> report_non_digit_periods(std::chrono::milliseconds pause);

    // " AND …" keeping a read to the game's draw periods; its parameters are appended.
    std::string period_filter(const QString& game_code, PositionalParams& params) const;
    // " AND …" leaving out the rows of another form, for a game found holding
    // some (empty for the others: the door lets no new one in).
    std::string off_form_filter(const QString& game_code, PositionalParams& params) const;
    // The first draws of a game set the form its later periods keep.
    void first_stored(const QString& game_code, const QString& period);
    // The game's draws (none: every game's) were deleted.
    void forget(const std::optional<QString>& game_code);

private:
    std::optional<PeriodForm> learn_form_(const QString& game_code, const std::vector<Row>& shapes);
    // The form's first period dated the day after tomorrow.
    static QString first_period_after_tomorrow_(const PeriodForm& form);
    // The draws without those whose time (Beijing time) lies later than now
    // by more than kFutureDrawTolerance; a draw time that does not read is kept.
    QList<LotteryData> without_future_draws_(QList<LotteryData> draws);
    // True when the refused draw is new to the log.
    bool remember_future_draw_(const LotteryData& draw, qint64 time);
    void forget_due_draws_(qint64 latest_time);
    async_core::Task<std::optional<QString>> newest_period_(QString game_code);

    const std::shared_ptr<AsyncDB> db_;
    std::unordered_map<QString, PeriodForm> forms_;
    // Games found holding stored periods of another form (the start-up check,
    // or ends of the index that disagree): their scans leave those rows out.
    QSet<QString> off_form_games_;
    // The future draws of a game refused and logged, until their time comes:
    // a period once in the past is never refused again, so it is forgotten then.
    struct FutureDraws {
        std::unordered_map<QString, qint64> time_of;  // period -> draw time, ms since the epoch
        std::set<std::pair<qint64, QString>> by_time;
    };
    std::unordered_map<QString, FutureDraws> future_draws_logged_;
};
