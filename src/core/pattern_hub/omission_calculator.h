#pragma once

// Omission statistics of every pattern value of a game's positions, computed
// in one streaming pass over the draws, oldest first:
//
//   auto state = OmissionCalculator::begin(configs);       // GUI thread
//   OmissionCalculator::process_batch(state, batch);       // once per batch, any thread
//   PatternsByPosition result = OmissionCalculator::finalise(std::move(state));
//
// A state belongs to one calculation and to one thread at a time; it is cheap
// to move, so a batch step can take it to a worker thread and hand it back.
// Nothing here takes a lock or shares writable data between calculations.

#include "src/core/pattern_hub/calculation_engine.h"
#include "src/core/records/lottery_models.h"
#include "src/core/records/pattern_models.h"

#include <QStringList>
#include <QStringView>

#include <memory>
#include <span>

class OmissionCalculator {
public:
    class State {
    public:
        State();
        ~State();
        State(State&&) noexcept;
        State& operator=(State&&) noexcept;
        State(const State&) = delete;
        State& operator=(const State&) = delete;

        // No position was accepted: there is nothing to calculate.
        bool empty() const;
        // Accepted position names, in configuration order.
        QStringList position_names() const;
        // Draws fed so far, evaluated or not.
        qint64 draw_count() const;
        // Period breaks met so far (the same for every position).
        qint64 break_count() const;

    private:
        friend class OmissionCalculator;
        struct Impl;
        std::unique_ptr<Impl> impl_;
    };

    // One state per accepted position: star 1 or more and at least one digit index.
    static State begin(const PositionConfigs& position_configs);

    // Applies `draws` (oldest first, continuing where the previous batch
    // ended). Logs only unreadable period pairs.
    static void process_batch(State& state, std::span<const LotteryData> draws);
    // The same for draws as stored texts: the figures equal those of their
    // records (each text read as its QString would be), without building one.
    static void process_batch(State& state, std::span<const DrawText> draws);

    // Closes every open streak and returns position -> type -> value -> figures.
    // Logs one DEBUG line per position when period breaks were met.
    static PatternsByPosition finalise(State state);

    // True when `curr` directly follows `prev`: the sequence grows by one on
    // the same day, or the next calendar day starts at sequence 1. A pair that
    // cannot be read logs a WARNING and counts as consecutive.
    static bool is_period_consecutive(QStringView prev, QStringView curr);

    // The distinct non-blank value texts of one rule result, in first-seen order.
    static QStringList normalize_pattern_values(const PatternResultValue& result);
};
