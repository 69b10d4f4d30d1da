#pragma once

// The running omission statistics of many conditions over a stretch of draws,
// computed together. Every path that follows conditions through draws runs
// here (one new draw, a catch-up over stored draws, a recomputation over the
// whole history, the streaming statistics), so they all count alike.
//
// Per draw and condition the decision is a hit, a miss, or none (the draw
// cannot be evaluated for the condition: nothing of it changes):
//  - a pattern condition: its position's digits (position table) must number
//    the position's star; the pattern type must be one the rules give for
//    that star (else none, or a miss when `missing_type_is_miss`); a hit when
//    the draw shows the pattern value;
//  - a history or golden-split condition: its custom hit test on the
//    position's digits as text (none when there are none).
// Draws whose five digits are plain 0-9 are answered from precomputed tables,
// 64 draws at a time; any other draw goes through the rules themselves.

#include "src/application/omission_monitor/custom_hit_test.h"
#include "src/application/omission_monitor/models.h"
#include "src/core/records/pattern_models.h"
#include "src/core/utils/bits.h"
#include "src/core/utils/period_order.h"

#include <QString>

#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

class PatternHitTable;

// One draw as the tracker reads it. `key` matters only to trackers that
// compare periods.
// Equal texts; at once when they share their data, as the texts a condition
// and its tracker copied from one another do.
inline bool same_text(const QString& a, const QString& b) {
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

struct TrackedDraw {
    QString period;
    QString numbers;
    PeriodKey key;
};

// The digits of a position in a draw's numbers, joined: the built-in table's
// indexes, else those of `configs`, else the numbers unchanged. Pieces are the
// comma-separated parts, or every non-blank character without a comma.
QString extract_position_numbers(const QString& numbers, const QString& position, const PositionConfigs* configs);

class ConditionTracker {
public:
    struct Options {
        bool raise_max = true;              // a miss raises the maximum omission (range "all")
        bool missing_type_is_miss = false;  // a pattern type the rules do not give counts as a miss
        bool compare_periods = true;        // apply to a condition only draws after its last one
    };

    using Figures = ConditionFigures;

    ConditionTracker(PositionConfigs configs, Options options);
    // Room for that many conditions.
    void reserve(size_t conditions);
    ~ConditionTracker();
    ConditionTracker(const ConditionTracker&) = delete;
    ConditionTracker& operator=(const ConditionTracker&) = delete;

    // Follows `condition` from its current figures, or from nothing when
    // `fresh` (the maximum kept as it is when maxima are not raised). With
    // `compare_periods`, only draws after its processed period are applied (a
    // condition without one takes every draw). Returns the track's index.
    int add(const OmissionCondition& condition, std::shared_ptr<const CustomHitTest> custom, bool fresh);

    // A tracker kept from an earlier run over the same conditions: what `add`
    // derived from their kinds, positions and values is kept, their figures
    // and processed periods are taken afresh. `restart` begins that, false
    // when the configurations or options differ for the tracked positions;
    // then `readd` for every track in order, false when the condition is not
    // the one the track follows (a custom test is a function of the
    // condition's id, type, value and numbers, so the track's own serves).
    // After a false, the tracker is built anew.
    bool restart(PositionConfigs configs, Options options);
    bool readd(int track, const OmissionCondition& condition);
    // True when every `readd` since `restart` found the figures the track
    // already held: the conditions stand where this tracker left them.
    bool figures_kept() const { return figures_kept_; }

    // Applies the draws, in the order given (ascending periods, each period
    // once, when periods are compared).
    void process(std::span<const TrackedDraw> draws);

    size_t size() const;
    const Figures& figures(int track) const;
    // Draws applied to the track so far.
    qint64 applied(int track) const;
    // Copies the figures into the condition (its latest and processed period
    // become that of the last draw applied).
    void write_back(int track, OmissionCondition& condition) const;

    // The figures copied back into a condition (its latest and processed
    // period become the figures' processed period).
    static void copy_figures(const Figures& figures, OmissionCondition& condition);

    // The per-draw rule the batches follow; public for the tests that compare them.
    static void apply_one(Figures& figures, bool hit, const QString& period, const QString& numbers, bool raise_max);
    static void seed(Figures& figures);

private:
    struct PatternGroup;
    struct CustomGroup;
    struct Track;
    struct Run;
    // A chunk of the segment being applied, and which of its draws have numbers at all.
    struct Chunk {
        size_t offset = 0;
        int length = 0;
        uint64_t with_numbers = 0;
    };
    // A processed period some tracks stand at (mostly one for all), and the
    // first draw after it in the current call.
    struct Baseline {
        PeriodKey key;
        size_t start = 0;
    };

    int pattern_group(const QString& position);
    int custom_group(const QString& position);
    // The group answers of up to a segment of chunks from `offset` on, then
    // every track through them.
    VK_POPCNT_CLONES void prepare_segment(std::span<const TrackedDraw> draws, size_t offset, size_t chunks);
    VK_POPCNT_CLONES void apply_segment(std::span<const TrackedDraw> draws, size_t chunks);
    void apply_chunk(Run& run, const Figures& figures, uint64_t hits, uint64_t valid, size_t offset) const;
    template <bool Raise>
    static void apply_run(Run& run, uint64_t hits, int length, long long first);
    template <bool Raise>
    void apply_words(Run& run, const Figures& figures, const uint64_t* hits, size_t stride, const uint64_t* valid,
                     size_t chunks, size_t offset) const;
    void build_blocks();
    static void apply_rule(Figures& figures, bool hit, bool raise_max);
    void follow_from(Track& track, const OmissionCondition& condition);

    PositionConfigs configs_;
    Options options_;
    std::vector<PatternGroup> pattern_groups_;
    std::vector<CustomGroup> custom_groups_;
    std::vector<Track> tracks_;
    std::vector<Baseline> baselines_;
    std::vector<Chunk> chunks_;  // the segment being applied
    bool blocks_built_ = false;
    bool figures_kept_ = false;
    std::optional<std::pair<QString, int>> last_baseline_;  // the processed period last read, and its baseline
    int last_pattern_group_ = -1;
    int last_custom_group_ = -1;
};
