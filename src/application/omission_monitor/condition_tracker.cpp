#include "src/application/omission_monitor/condition_tracker.h"

#include "src/application/omission_monitor/enums.h"
#include "src/application/position/position_service.h"
#include "src/core/pattern_hub/calculation_engine.h"
#include "src/core/pattern_hub/draw_reading.h"
#include "src/core/pattern_hub/omission_calculator.h"
#include "src/core/pattern_hub/pattern_hit_table.h"
#include "src/core/records/lottery_models.h"
#include "src/core/utils/bits.h"
#include "src/core/utils/py_compat.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

constexpr int kChunk = 64;
// Chunks whose group answers are worked out before any track takes them: a
// track then applies them one after another, its figures held in registers.
constexpr size_t kSegmentChunks = 8;

uint64_t low_bits(int n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

// Four and two words side by side in vector registers: one AVX2 register or
// two SSE2 ones, one SSE2 register. Moved through memcpy, never passed by
// value, so no function's calling convention depends on the processor.
using WordQuad = uint64_t __attribute__((vector_size(32)));
using WordPair = uint64_t __attribute__((vector_size(16)));

// One stage of a bit-matrix transposition: each word and the one `J` after
// it exchange blocks of J bits, the upper ones of the first for the lower
// ones (those `mask` keeps) of the second. Several words at a time: for
// J = 1 the even and the odd words of four are gathered first.
template <size_t J, size_t N>
[[gnu::always_inline]] inline void transpose_stage(std::array<uint64_t, N>& a, uint64_t mask) {
    if constexpr (J >= 4) {
        const WordQuad m = {mask, mask, mask, mask};
        for (size_t base = 0; base < N; base += 2 * J)
            for (size_t k = base; k < base + J; k += 4) {
                WordQuad x, y;
                std::memcpy(&x, &a[k], sizeof x);
                std::memcpy(&y, &a[k + J], sizeof y);
                const WordQuad t = ((x >> J) ^ y) & m;
                x ^= t << J;
                y ^= t;
                std::memcpy(&a[k], &x, sizeof x);
                std::memcpy(&a[k + J], &y, sizeof y);
            }
    } else if constexpr (J == 2) {
        const WordPair m = {mask, mask};
        for (size_t k = 0; k < N; k += 4) {
            WordPair x, y;
            std::memcpy(&x, &a[k], sizeof x);
            std::memcpy(&y, &a[k + 2], sizeof y);
            const WordPair t = ((x >> 2) ^ y) & m;
            x ^= t << 2;
            y ^= t;
            std::memcpy(&a[k], &x, sizeof x);
            std::memcpy(&a[k + 2], &y, sizeof y);
        }
    } else {
        static_assert(J == 1 && N % 4 == 0);
        const WordPair m = {mask, mask};
        for (size_t k = 0; k < N; k += 4) {
            WordPair p, q;
            std::memcpy(&p, &a[k], sizeof p);
            std::memcpy(&q, &a[k + 2], sizeof q);
            WordPair even = __builtin_shufflevector(p, q, 0, 2);
            WordPair odd = __builtin_shufflevector(p, q, 1, 3);
            const WordPair t = ((even >> 1) ^ odd) & m;
            even ^= t << 1;
            odd ^= t;
            p = __builtin_shufflevector(even, odd, 0, 2);
            q = __builtin_shufflevector(even, odd, 1, 3);
            std::memcpy(&a[k], &p, sizeof p);
            std::memcpy(&a[k + 2], &q, sizeof q);
        }
    }
}

template <size_t N>
[[gnu::always_inline]] inline void transpose_from16(std::array<uint64_t, N>& a) {
    transpose_stage<16>(a, 0x0000FFFF0000FFFFull);
    transpose_stage<8>(a, 0x00FF00FF00FF00FFull);
    transpose_stage<4>(a, 0x0F0F0F0F0F0F0F0Full);
    transpose_stage<2>(a, 0x3333333333333333ull);
    transpose_stage<1>(a, 0x5555555555555555ull);
}

// The transpositions twice, with and without AVX2; the loader picks the one
// the processor runs.
#if defined(__x86_64__) && defined(__GNUC__)
#define VK_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VK_AVX2_CLONES
#endif

// Bit j of a[i] becomes bit i of a[j].
VK_AVX2_CLONES void transpose64(std::array<uint64_t, 64>& a) {
    transpose_stage<32>(a, 0x00000000FFFFFFFFull);
    transpose_from16(a);
}

// Two 32 x 32 transpositions side by side, one in each half of the words:
// with a[i] holding row i in its low half and row i + 32 in its high half,
// bit s of row j becomes bit j of a[s].
VK_AVX2_CLONES void transpose32_halves(std::array<uint64_t, 32>& a) { transpose_from16(a); }

// The digits of a chunk's plain draws, one column per place (zero for the
// other draws).
using PlaceColumns = std::array<std::array<uint8_t, 64>, 5>;

// The key of each of a chunk's first `length` draws for the places `indexes`
// (each 0-4): its digits there read as a decimal number, first place highest;
// 0 for a draw that is not plain and past `length`. Column by column, so the
// compiler works on many draws at once.
void place_keys(const PlaceColumns& columns, const std::vector<int>& indexes, size_t length,
                std::array<uint32_t, 64>& keys) {
    keys.fill(0);
    for (int index : indexes) {
        const std::array<uint8_t, 64>& column = columns[static_cast<size_t>(index)];
        for (size_t j = 0; j < length; ++j) keys[j] = keys[j] * 10 + column[j];
    }
}

// The rule for one decided draw, on the figures or on a track's run of them.
template <class Counters>
[[gnu::always_inline]] inline void count_draw(Counters& f, bool hit, bool raise_max) {
    if (hit) {
        f.current_omission = 0;
        ++f.appear_count;
    } else {
        const int old = f.current_omission;
        f.current_omission = old + 1;
        if (old <= 0) ++f.omission_count;
        ++f.omission_total;
        if (raise_max) f.max_omission = std::max(f.max_omission, f.current_omission);
    }
}

// Figures stored before the miss runs were counted: the runs they imply.
template <class Counters>
void seed_runs(Counters& f, double avg_omission) {
    if (f.omission_count > 0) return;
    if (f.current_omission > 0) {
        f.omission_count = 1;  // the running miss run counts as one run
        f.omission_total = f.current_omission;
    } else if (avg_omission > 0) {
        f.omission_count = 1;
        f.omission_total = std::max<qint64>(1, static_cast<qint64>(std::nearbyint(avg_omission)));
    } else {
        f.omission_count = 0;
        f.omission_total = 0;
    }
}

// The hits of a track that never hits.
constexpr std::array<uint64_t, kSegmentChunks> kNoHits{};

// Draws in one call from which custom conditions are answered in blocks.
constexpr size_t kBlockDraws = 256;

}  // namespace

QString extract_position_numbers(const QString& numbers, const QString& position, const PositionConfigs* configs) {
    if (numbers.isEmpty()) return QString();
    QStringList pieces;
    if (numbers.contains(u',')) {
        for (const QString& part : numbers.split(u',')) {
            const QStringView piece = py_strip(part);
            if (!piece.isEmpty()) pieces << piece.toString();
        }
    } else {
        qsizetype i = 0;
        while (i < numbers.size()) {
            const qsizetype start = i;
            if (!py_isspace(next_code_point(numbers, i))) pieces << numbers.mid(start, i - start);
        }
    }
    if (pieces.isEmpty()) return QString();
    const PositionConfig* config = PositionService::PRESET_POSITIONS.find(position);
    if (!config && configs) config = configs->find(position);
    if (!config) return numbers;
    QString out;
    for (int index : config->positions)
        if (index >= 0 && index < pieces.size()) out += pieces[index];
    return out;
}

// ------------------------------------------------------------------ groups and tracks

// A position whose patterns pattern conditions watch.
struct ConditionTracker::PatternGroup {
    QString position;
    bool configured = false;
    bool usable = false;  // configured with a positive star and some index
    std::vector<int> indexes;
    std::vector<int> plain_indexes;  // those within a plain draw's five digits
    int star = 0;
    bool plain_count_matches = false;  // a plain draw gives exactly `star` digits here
    const PatternHitTable* table = nullptr;
    // One segment's answers, chunk by chunk (the slot masks of a chunk side
    // by side, as few cache lines as a call of one draw can touch).
    std::array<uint64_t, kSegmentChunks> plain_valid{};
    std::array<uint64_t, kSegmentChunks> slow{};
    std::array<uint64_t, kSegmentChunks> slow_done{};
    std::array<uint64_t, kSegmentChunks * PatternHitTable::kMaxSlots> slot_words{};
    bool simple = false;  // no draw of the segment needs the rules
    // The rules' answers for the segment's draws they were asked about, by
    // place in the segment; sized at the first such draw.
    std::vector<std::optional<OrderedMap<QString, QSet<QString>>>> slow_results;
};

// A position whose digits custom conditions test.
struct ConditionTracker::CustomGroup {
    QString position;
    bool whole_text = false;  // no known position: the numbers as they are
    std::vector<int> plain_indexes;
    // One segment's answers, chunk by chunk.
    std::array<uint64_t, kSegmentChunks> plain_valid{};
    std::array<uint64_t, kSegmentChunks> slow{};
    std::array<uint64_t, kSegmentChunks> slow_done{};
    std::array<uint32_t, kSegmentChunks * kChunk> keys{};
    bool simple = false;               // no draw of the segment needs the test itself
    std::vector<QString> slow_digits;  // by place in the segment; sized at the first draw asked about
    // Up to 64 of its tracks at a time: bit b of masks[key] tells whether
    // member b hits a plain draw with that key.
    struct Block {
        std::vector<int> members;
        std::vector<uint64_t> masks;
        std::array<uint64_t, kSegmentChunks * 64> hits{};  // the segment's: member b's in chunk c at c * 64 + b
    };
    std::vector<Block> blocks;
};

// What applying draws changes of a track's figures, together for the loops
// that apply them; copied into the figures once a call's draws are applied.
struct ConditionTracker::Run {
    int current_omission = 0;
    int max_omission = 0;
    qint64 appear_count = 0;
    qint64 omission_total = 0;
    qint64 omission_count = 0;
    qint64 applied = 0;         // draws applied since the track was (re)added
    long long last_index = -1;  // within the current call: the last draw applied
    long long last_hit_index = -1;
    bool seeded = false;

    void take(const Figures& f) {
        current_omission = f.current_omission;
        max_omission = f.max_omission;
        appear_count = f.appear_count;
        omission_total = f.omission_total;
        omission_count = f.omission_count;
    }
    void give(Figures& f) const {
        f.current_omission = current_omission;
        f.max_omission = max_omission;
        f.appear_count = appear_count;
        f.omission_total = omission_total;
        f.omission_count = omission_count;
    }
};

struct ConditionTracker::Track {
    // What every segment reads comes first, together: the tracks are walked
    // once per segment.
    bool custom = false;
    bool never = false;  // no draw can be decided for it
    bool type_present = false;
    bool in_block = false;
    int block = -1;  // custom conditions answered in blocks: the block and the member in it
    int member = -1;
    int group = -1;
    int slot = -1;  // pattern conditions
    // Within the current call: the first draw after the baseline.
    size_t start = 0;
    int baseline = -1;                             // into baselines_
    const std::vector<uint64_t>* table = nullptr;  // custom conditions
    Run run;
    // The counters as `run` had them at the end of the last call (texts are
    // taken once, at the end).
    Figures figures;

    QString pattern_type;
    QString pattern_value;
    // What a custom test is built from, besides the value.
    qint64 id = 0;
    ConditionKind omission_type;
    QString custom_numbers;
    std::shared_ptr<const CustomHitTest> test;  // custom conditions
};

ConditionTracker::ConditionTracker(PositionConfigs configs, Options options)
    : configs_(std::move(configs)), options_(options) {}

ConditionTracker::~ConditionTracker() = default;

size_t ConditionTracker::size() const { return tracks_.size(); }

void ConditionTracker::reserve(size_t conditions) { tracks_.reserve(conditions); }

int ConditionTracker::pattern_group(const QString& position) {
    if (last_pattern_group_ >= 0 &&
        same_text(pattern_groups_[static_cast<size_t>(last_pattern_group_)].position, position))
        return last_pattern_group_;
    for (size_t i = 0; i < pattern_groups_.size(); ++i)
        if (pattern_groups_[i].position == position) return last_pattern_group_ = static_cast<int>(i);
    PatternGroup g;
    g.position = position;
    if (const PositionConfig* config = configs_.find(position)) {
        g.configured = true;
        g.indexes = config->positions;
        g.star = config->star;
        g.usable = g.star > 0 && !g.indexes.empty();
        for (int index : g.indexes)
            if (index >= 0 && index < 5) g.plain_indexes.push_back(index);
        g.plain_count_matches = static_cast<int>(g.plain_indexes.size()) == g.star;
        g.table = PatternHitTable::for_star(g.star);
    }
    pattern_groups_.push_back(std::move(g));
    return last_pattern_group_ = static_cast<int>(pattern_groups_.size()) - 1;
}

int ConditionTracker::custom_group(const QString& position) {
    if (last_custom_group_ >= 0 &&
        same_text(custom_groups_[static_cast<size_t>(last_custom_group_)].position, position))
        return last_custom_group_;
    for (size_t i = 0; i < custom_groups_.size(); ++i)
        if (custom_groups_[i].position == position) return last_custom_group_ = static_cast<int>(i);
    CustomGroup g;
    g.position = position;
    const PositionConfig* config = PositionService::PRESET_POSITIONS.find(position);
    if (!config) config = configs_.find(position);
    if (!config) {
        g.whole_text = true;
    } else {
        for (int index : config->positions)
            if (index >= 0 && index < 5) g.plain_indexes.push_back(index);
    }
    custom_groups_.push_back(std::move(g));
    return last_custom_group_ = static_cast<int>(custom_groups_.size()) - 1;
}

int ConditionTracker::add(const OmissionCondition& c, std::shared_ptr<const CustomHitTest> custom, bool fresh) {
    if (tracks_.capacity() == tracks_.size()) tracks_.reserve(std::max<size_t>(64, tracks_.size() * 2));
    Track t;
    if (is_custom_type(c.omission_type)) {
        t.custom = true;
        t.id = c.id.value_or(0);
        t.omission_type = c.omission_type;
        t.pattern_value = c.pattern_value;
        t.custom_numbers = c.custom_numbers;
        t.group = custom_group(c.position);
        t.test = std::move(custom);
        t.never = !t.test;
        const CustomGroup& g = custom_groups_[static_cast<size_t>(t.group)];
        const int digits = static_cast<int>(g.plain_indexes.size());
        if (t.test && !g.whole_text && digits >= 1 && digits <= 5) t.table = &t.test->table(digits);
    } else {
        t.group = pattern_group(c.position);
        const PatternGroup& g = pattern_groups_[static_cast<size_t>(t.group)];
        t.pattern_type = c.pattern_type;
        t.pattern_value = c.pattern_value;
        if (g.table) {
            const PatternHitTable::SlotOf at = g.table->find_slot(c.pattern_type, c.pattern_value);
            t.type_present = at.type_present;
            t.slot = at.slot;
        }
        t.never = !g.usable || (!t.type_present && !options_.missing_type_is_miss);
    }
    if (fresh) {
        if (!options_.raise_max) t.figures.max_omission = c.figures.max_omission;
        t.run.take(t.figures);
    } else {
        follow_from(t, c);
    }
    tracks_.push_back(std::move(t));
    return static_cast<int>(tracks_.size()) - 1;
}

void ConditionTracker::follow_from(Track& t, const OmissionCondition& c) {
    const Figures& f = t.figures;
    const Figures& now = c.figures;
    // Mostly the figures the last run wrote back, sharing their texts.
    const bool same = f.current_omission == now.current_omission && f.max_omission == now.max_omission &&
                      f.avg_omission == now.avg_omission && f.appear_count == now.appear_count &&
                      f.omission_total == now.omission_total && f.omission_count == now.omission_count &&
                      same_text(f.last_hit_period, now.last_hit_period) &&
                      same_text(f.last_draw_number, now.last_draw_number) &&
                      same_text(f.last_processed_period, now.last_processed_period);
    if (!same) {
        t.figures = c.figures;
        figures_kept_ = false;
    }
    t.run.take(t.figures);
    t.baseline = -1;
    if (options_.compare_periods && !now.last_processed_period.isEmpty()) {
        // The conditions of a game mostly share their processed period: read once.
        if (!last_baseline_ || !same_text(now.last_processed_period, last_baseline_->first)) {
            baselines_.push_back({period_sort_key(now.last_processed_period)});
            last_baseline_.emplace(now.last_processed_period, static_cast<int>(baselines_.size()) - 1);
        }
        t.baseline = last_baseline_->second;
    }
}

bool ConditionTracker::restart(PositionConfigs configs, Options options) {
    if (options.raise_max != options_.raise_max || options.missing_type_is_miss != options_.missing_type_is_miss ||
        options.compare_periods != options_.compare_periods)
        return false;
    for (const PatternGroup& g : pattern_groups_) {
        const PositionConfig* config = configs.find(g.position);
        const bool same =
            config ? g.configured && config->positions == g.indexes && config->star == g.star : !g.configured;
        if (!same) return false;
    }
    for (const CustomGroup& g : custom_groups_) {
        const PositionConfig* config = PositionService::PRESET_POSITIONS.find(g.position);
        if (!config) config = configs.find(g.position);
        if (!config) {
            if (!g.whole_text) return false;
            continue;
        }
        std::vector<int> plain;
        for (int index : config->positions)
            if (index >= 0 && index < 5) plain.push_back(index);
        if (g.whole_text || plain != g.plain_indexes) return false;
    }
    configs_ = std::move(configs);
    baselines_.clear();
    last_baseline_.reset();
    figures_kept_ = true;
    return true;
}

bool ConditionTracker::readd(int track, const OmissionCondition& c) {
    if (track < 0 || static_cast<size_t>(track) >= tracks_.size()) return false;
    Track& t = tracks_[static_cast<size_t>(track)];
    if (t.custom != is_custom_type(c.omission_type)) return false;
    if (t.custom) {
        if (t.id != c.id.value_or(0) || t.omission_type != c.omission_type ||
            !same_text(t.pattern_value, c.pattern_value) || !same_text(t.custom_numbers, c.custom_numbers) ||
            !same_text(custom_groups_[static_cast<size_t>(t.group)].position, c.position))
            return false;
    } else if (!same_text(t.pattern_type, c.pattern_type) || !same_text(t.pattern_value, c.pattern_value) ||
               !same_text(pattern_groups_[static_cast<size_t>(t.group)].position, c.position)) {
        return false;
    }
    t.run.applied = 0;
    t.run.seeded = false;
    follow_from(t, c);
    return true;
}

const ConditionTracker::Figures& ConditionTracker::figures(int track) const {
    return tracks_[static_cast<size_t>(track)].figures;
}

qint64 ConditionTracker::applied(int track) const { return tracks_[static_cast<size_t>(track)].run.applied; }

void ConditionTracker::write_back(int track, OmissionCondition& c) const { copy_figures(figures(track), c); }

void ConditionTracker::copy_figures(const Figures& f, OmissionCondition& c) {
    c.figures = f;
    c.latest_period = f.last_processed_period;
}

// ------------------------------------------------------------------ the rule

void ConditionTracker::seed(Figures& f) { seed_runs(f, f.avg_omission); }

void ConditionTracker::apply_rule(Figures& f, bool hit, bool raise_max) {
    count_draw(f, hit, raise_max);
    f.avg_omission = f.omission_count > 0 ? static_cast<double>(f.omission_total) / f.omission_count : 0.0;
}

void ConditionTracker::apply_one(Figures& f, bool hit, const QString& period, const QString& numbers, bool raise_max) {
    seed(f);
    apply_rule(f, hit, raise_max);
    if (hit) f.last_hit_period = period;
    f.last_draw_number = numbers;
    f.last_processed_period = period;
}

// ------------------------------------------------------------------ batches

void ConditionTracker::process(std::span<const TrackedDraw> draws) {
    if (draws.empty() || tracks_.empty()) return;
    if (draws.size() >= kBlockDraws && !blocks_built_) build_blocks();
    for (Baseline& b : baselines_) {
        b.start = 0;
        if (!(draws.front().key > b.key)) {
            // Draws come in ascending periods: those after the baseline are a suffix.
            b.start = static_cast<size_t>(
                std::upper_bound(draws.begin(), draws.end(), b.key,
                                 [](const PeriodKey& k, const TrackedDraw& d) { return k < d.key; }) -
                draws.begin());
        }
    }
    bool any_taken = false;
    for (Track& t : tracks_) {
        t.run.last_index = -1;
        t.run.last_hit_index = -1;
        t.start = t.baseline >= 0 ? baselines_[static_cast<size_t>(t.baseline)].start : 0;
        any_taken = any_taken || (!t.never && t.start < draws.size());
    }
    // Draws every track has seen already (an announcement repeats stored ones).
    if (!any_taken) return;
    const size_t segment = kSegmentChunks * kChunk;
    for (size_t offset = 0; offset < draws.size(); offset += segment) {
        const size_t chunks = (std::min(segment, draws.size() - offset) + kChunk - 1) / kChunk;
        prepare_segment(draws, offset, chunks);
        apply_segment(draws, chunks);
    }
    // The baselines still stood at, and the draws tracks stopped at, each once.
    std::vector<Baseline> next;
    std::vector<int> kept(baselines_.size(), -1);
    std::vector<std::pair<long long, int>> reached;
    for (Track& t : tracks_) {
        const long long last_index = t.run.last_index;
        if (last_index < 0) {
            if (t.baseline >= 0) {
                int& k = kept[static_cast<size_t>(t.baseline)];
                if (k < 0) {
                    k = static_cast<int>(next.size());
                    next.push_back(std::move(baselines_[static_cast<size_t>(t.baseline)]));
                }
                t.baseline = k;
            }
            continue;
        }
        Figures& f = t.figures;
        t.run.give(f);
        f.avg_omission = f.omission_count > 0 ? static_cast<double>(f.omission_total) / f.omission_count : 0.0;
        const TrackedDraw& last = draws[static_cast<size_t>(last_index)];
        f.last_draw_number = last.numbers;
        f.last_processed_period = last.period;
        if (t.run.last_hit_index >= 0) f.last_hit_period = draws[static_cast<size_t>(t.run.last_hit_index)].period;
        if (!options_.compare_periods) continue;
        auto at = std::find_if(reached.rbegin(), reached.rend(),
                               [last_index](const std::pair<long long, int>& r) { return r.first == last_index; });
        if (at == reached.rend()) {
            reached.emplace_back(last_index, static_cast<int>(next.size()));
            next.push_back({last.key});
            t.baseline = reached.back().second;
        } else {
            t.baseline = at->second;
        }
    }
    baselines_ = std::move(next);
    last_baseline_.reset();
}

void ConditionTracker::build_blocks() {
    blocks_built_ = true;
    for (size_t g = 0; g < custom_groups_.size(); ++g) {
        CustomGroup& group = custom_groups_[g];
        const int digits = static_cast<int>(group.plain_indexes.size());
        if (group.whole_text || digits < 1 || digits > 5) continue;
        size_t keys = 1;
        for (int i = 0; i < digits; ++i) keys *= 10;
        for (size_t i = 0; i < tracks_.size(); ++i) {
            Track& t = tracks_[i];
            if (!t.custom || t.never || !t.table || t.group != static_cast<int>(g)) continue;
            if (group.blocks.empty() || group.blocks.back().members.size() == 64)
                group.blocks.push_back({{}, std::vector<uint64_t>(keys, 0)});
            CustomGroup::Block& block = group.blocks.back();
            const uint64_t bit = uint64_t{1} << block.members.size();
            const std::vector<uint64_t>& table = *t.table;
            for (size_t w = 0; w < table.size(); ++w)
                for (uint64_t bits = table[w]; bits; bits &= bits - 1) {
                    const size_t key = w * 64 + static_cast<size_t>(std::countr_zero(bits));
                    if (key < keys) block.masks[key] |= bit;
                }
            t.block = static_cast<int>(group.blocks.size()) - 1;
            t.member = static_cast<int>(block.members.size());
            block.members.push_back(static_cast<int>(i));
            t.in_block = true;
        }
    }
}

// A run of `length` decided draws from the draw `first` on, `h` their hits
// (bit 0 the first draw's).
template <bool Raise>
[[gnu::always_inline]] inline void ConditionTracker::apply_run(Run& f, uint64_t h, int length, long long first) {
    const uint64_t m = ~h & low_bits(length);
    const int hit_count = native_bit_count(h);
    f.applied += length;
    f.appear_count += hit_count;
    f.omission_total += length - hit_count;
    // A miss starts a run after a hit, or when nothing is running.
    f.omission_count += native_bit_count(m & ~((m << 1) | (f.current_omission > 0 ? 1 : 0)));
    if (!h) {
        f.current_omission += length;
        if (Raise) f.max_omission = std::max(f.max_omission, f.current_omission);
    } else {
        const int first_hit = std::countr_zero(h);
        const int last_hit = 63 - std::countl_zero(h);
        if (Raise) {
            f.max_omission = std::max(f.max_omission, f.current_omission + first_hit);
            // Runs between the first and the last hit matter only when one
            // could be longer: no run there is longer than its misses.
            if (last_hit - first_hit + 1 - hit_count > f.max_omission) {
                const uint64_t inner = m & low_bits(last_hit) & ~low_bits(first_hit + 1);
                if (has_run(inner, f.max_omission + 1)) f.max_omission = longest_run(inner);
            }
        }
        f.current_omission = length - 1 - last_hit;
        if (Raise) f.max_omission = std::max(f.max_omission, f.current_omission);
        f.last_hit_index = first + last_hit;
    }
    // The average follows from the counters: set once the call's draws are applied.
    f.last_index = first + length - 1;
}

// Called for every track and chunk: inlined into the loop.
[[gnu::always_inline]] inline void ConditionTracker::apply_chunk(Run& f, const Figures& figures, uint64_t hits,
                                                                 uint64_t valid, size_t offset) const {
    if (!valid) return;
    if (!f.seeded) {
        seed_runs(f, figures.avg_omission);
        f.seeded = true;
    }
    const bool raise = options_.raise_max;
    const int lo = std::countr_zero(valid);
    const uint64_t run = valid >> lo;
    const int last = 63 - std::countl_zero(valid);
    if ((run & (run + 1)) != 0) {
        f.applied += native_bit_count(valid);
        // Undecided draws in between: draw by draw.
        for (uint64_t bits = valid; bits; bits &= bits - 1) {
            const int j = std::countr_zero(bits);
            const bool hit = (hits >> j) & 1;
            count_draw(f, hit, raise);
            if (hit) f.last_hit_index = static_cast<long long>(offset) + j;
        }
        f.last_index = static_cast<long long>(offset) + last;
    } else {
        // One run of draws: its length needs no count.
        const int length = last - lo + 1;
        const uint64_t h = (hits >> lo) & low_bits(length);
        const long long first = static_cast<long long>(offset) + lo;
        if (raise)
            apply_run<true>(f, h, length, first);
        else
            apply_run<false>(f, h, length, first);
    }
}

// A segment's chunks in a row, each chunk's decided draws and hits given as words.
template <bool Raise>
[[gnu::always_inline]] inline void ConditionTracker::apply_words(Run& f, const Figures& figures, const uint64_t* hits,
                                                                 size_t stride, const uint64_t* valid, size_t chunks,
                                                                 size_t offset) const {
    for (size_t c = 0; c < chunks; ++c, offset += kChunk, hits += stride) {
        const uint64_t v = valid[c];
        if (v == ~uint64_t{0} && f.seeded)
            apply_run<Raise>(f, *hits, kChunk, static_cast<long long>(offset));  // a whole chunk
        else
            apply_chunk(f, figures, *hits & v, v, offset);
    }
}

VK_POPCNT_CLONES void ConditionTracker::prepare_segment(std::span<const TrackedDraw> draws, size_t offset,
                                                        size_t chunks) {
    chunks_.resize(chunks);
    for (size_t c = 0; c < chunks; ++c) {
        Chunk& chunk = chunks_[c];
        chunk.offset = offset + c * kChunk;
        chunk.length = static_cast<int>(std::min<size_t>(kChunk, draws.size() - chunk.offset));
        const int length = chunk.length;
        // Which draws have numbers at all, and which are five plain digits
        // (their digits by place).
        uint64_t with_numbers = 0, plain = 0;
        PlaceColumns columns{};
        for (int j = 0; j < length; ++j) {
            const QString& numbers = draws[chunk.offset + static_cast<size_t>(j)].numbers;
            if (numbers.isEmpty()) continue;
            with_numbers |= uint64_t{1} << j;
            std::array<uint8_t, 5> digits{};
            if (!draw_reading::read_plain_draw(numbers, digits.data())) continue;
            plain |= uint64_t{1} << j;
            for (size_t place = 0; place < digits.size(); ++place)
                columns[place][static_cast<size_t>(j)] = digits[place];
        }
        chunk.with_numbers = with_numbers;
        const uint64_t irregular = with_numbers & ~plain;

        std::array<uint32_t, kChunk> keys;
        for (PatternGroup& g : pattern_groups_) {
            g.plain_valid[c] = 0;
            g.slow[c] = 0;
            g.slow_done[c] = 0;
            if (!g.usable) continue;
            g.slow[c] = irregular;
            if (!g.table) {
                g.slow[c] = with_numbers;  // no table for this star: the rules answer
                continue;
            }
            if (!g.plain_count_matches) continue;  // a plain draw never gives this many digits
            // Every draw looked up (one that is not plain reads key 0, masked off
            // below): the table of a long position misses the cache, and lookups
            // that do not wait on each other overlap. Each draw's mask of slots,
            // turned into each slot's mask of draws.
            place_keys(columns, g.plain_indexes, static_cast<size_t>(length), keys);
            const uint32_t* masks = g.table->masks();
            std::array<uint64_t, kChunk / 2> words;
            for (size_t j = 0; j < words.size(); ++j)
                words[j] = masks[keys[j]] | uint64_t{masks[keys[j + kChunk / 2]]} << (kChunk / 2);
            transpose32_halves(words);
            static_assert(PatternHitTable::kNeedsRules == 1u << 31 && PatternHitTable::kMaxSlots <= 31);
            const uint64_t needs_rules = words[31] & plain;
            g.slow[c] |= needs_rules;
            g.plain_valid[c] = plain & ~needs_rules;
            for (size_t slot = 0; slot < PatternHitTable::kMaxSlots; ++slot)
                g.slot_words[c * PatternHitTable::kMaxSlots + slot] = words[slot] & g.plain_valid[c];
        }

        for (CustomGroup& g : custom_groups_) {
            g.plain_valid[c] = 0;
            g.slow_done[c] = 0;
            if (g.whole_text || g.plain_indexes.empty()) {
                // The digits are the numbers unchanged, or none at all on a plain draw.
                g.slow[c] = g.whole_text ? with_numbers : irregular;
                continue;
            }
            g.slow[c] = irregular;
            g.plain_valid[c] = plain;
            std::array<uint32_t, kChunk> chunk_keys;
            place_keys(columns, g.plain_indexes, static_cast<size_t>(length), chunk_keys);
            std::copy(chunk_keys.begin(), chunk_keys.end(), g.keys.begin() + static_cast<std::ptrdiff_t>(c * kChunk));

            // Custom conditions in blocks: each draw's mask of the members it
            // hits, turned into each member's mask of the draws it hits (every
            // draw looked up; what is not plain is masked off with the draws'
            // validity).
            for (CustomGroup::Block& block : g.blocks) {
                std::array<uint64_t, 64> rows;
                const uint64_t* masks = block.masks.data();
                for (size_t j = 0; j < rows.size(); ++j) rows[j] = masks[chunk_keys[j]];
                transpose64(rows);
                std::copy(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(block.members.size()),
                          block.hits.begin() + static_cast<std::ptrdiff_t>(c * 64));
            }
        }
    }
    auto none_slow = [chunks](const std::array<uint64_t, kSegmentChunks>& slow) {
        return std::all_of(slow.begin(), slow.begin() + static_cast<std::ptrdiff_t>(chunks),
                           [](uint64_t bits) { return bits == 0; });
    };
    for (PatternGroup& g : pattern_groups_) g.simple = none_slow(g.slow);
    for (CustomGroup& g : custom_groups_) g.simple = none_slow(g.slow);
}

VK_POPCNT_CLONES void ConditionTracker::apply_segment(std::span<const TrackedDraw> draws, size_t chunks) {
    const size_t segment_offset = chunks_.front().offset;
    const size_t segment_end = chunks_.back().offset + static_cast<size_t>(chunks_.back().length);
    // The rules for one draw of a pattern group, once per segment.
    auto pattern_result = [&](PatternGroup & g, size_t c, int j) -> const auto& {
        const size_t at = c * kChunk + static_cast<size_t>(j);
        if (g.slow_results.empty()) g.slow_results.resize(kSegmentChunks * kChunk);
        auto& result = g.slow_results[at];
        if (!((g.slow_done[c] >> j) & 1)) {
            g.slow_done[c] |= uint64_t{1} << j;
            result.reset();
            const std::vector<int> all = parse_lottery_numbers(draws[segment_offset + at].numbers);
            std::vector<int> picked;
            for (int index : g.indexes)
                if (index >= 0 && index < static_cast<int>(all.size()))
                    picked.push_back(all[static_cast<size_t>(index)]);
            if (static_cast<int>(picked.size()) == g.star) {
                OrderedMap<QString, QSet<QString>> patterns;
                for (const auto& [type, value] : CalculationEngine::calculate_patterns(picked, g.star)) {
                    const QStringList values = OmissionCalculator::normalize_pattern_values(value);
                    patterns.insert_or_assign(type, QSet<QString>(values.begin(), values.end()));
                }
                result = std::move(patterns);
            }
        }
        return result;
    };
    auto custom_digits = [&](CustomGroup& g, size_t c, int j) -> const QString& {
        const size_t at = c * kChunk + static_cast<size_t>(j);
        if (g.slow_digits.empty()) g.slow_digits.resize(kSegmentChunks * kChunk);
        if (!((g.slow_done[c] >> j) & 1)) {
            g.slow_done[c] |= uint64_t{1} << j;
            g.slow_digits[at] = extract_position_numbers(draws[segment_offset + at].numbers, g.position, &configs_);
        }
        return g.slow_digits[at];
    };

    for (size_t ti = 0; ti < tracks_.size(); ++ti) {
        Track& t = tracks_[ti];
        if (t.never || t.start >= segment_end) continue;
        Run& run = t.run;
        if (t.start <= segment_offset) {
            // Every draw of the segment is the track's and answered from the
            // tables: the group's words as they are.
            const uint64_t* valid = nullptr;
            const uint64_t* hits = nullptr;
            size_t stride = 1;  // between a chunk's hits and the next one's
            if (!t.custom) {
                const PatternGroup& g = pattern_groups_[static_cast<size_t>(t.group)];
                if (g.simple) {
                    valid = g.plain_valid.data();
                    hits = t.type_present && t.slot >= 0 ? g.slot_words.data() + static_cast<size_t>(t.slot)
                                                         : kNoHits.data();
                    stride = t.type_present && t.slot >= 0 ? PatternHitTable::kMaxSlots : 1;
                }
            } else if (const CustomGroup& g = custom_groups_[static_cast<size_t>(t.group)]; t.in_block && g.simple) {
                valid = g.plain_valid.data();
                hits = g.blocks[static_cast<size_t>(t.block)].hits.data() + t.member;
                stride = 64;
            }
            if (valid) {
                if (options_.raise_max)
                    apply_words<true>(run, t.figures, hits, stride, valid, chunks, segment_offset);
                else
                    apply_words<false>(run, t.figures, hits, stride, valid, chunks, segment_offset);
                continue;
            }
        }
        for (size_t c = 0; c < chunks; ++c) {
            const Chunk& chunk = chunks_[c];
            const size_t first = t.start > chunk.offset ? t.start - chunk.offset : 0;
            if (first >= static_cast<size_t>(chunk.length)) continue;
            const uint64_t accept = chunk.with_numbers & ~low_bits(static_cast<int>(first));
            uint64_t valid = 0, hits = 0;
            if (!t.custom) {
                PatternGroup& g = pattern_groups_[static_cast<size_t>(t.group)];
                valid = g.plain_valid[c] & accept;
                if (t.type_present && t.slot >= 0)
                    hits = g.slot_words[c * PatternHitTable::kMaxSlots + static_cast<size_t>(t.slot)] & valid;
                for (uint64_t bits = g.slow[c] & accept; bits; bits &= bits - 1) {
                    const int j = std::countr_zero(bits);
                    const auto& result = pattern_result(g, c, j);
                    if (!result || result->empty()) continue;
                    const QSet<QString>* values = result->find(t.pattern_type);
                    if (!values && !options_.missing_type_is_miss) continue;
                    valid |= uint64_t{1} << j;
                    if (values && values->contains(t.pattern_value)) hits |= uint64_t{1} << j;
                }
            } else {
                CustomGroup& g = custom_groups_[static_cast<size_t>(t.group)];
                if (t.in_block) {
                    valid = g.plain_valid[c] & accept;
                    hits = g.blocks[static_cast<size_t>(t.block)].hits[c * 64 + static_cast<size_t>(t.member)] & valid;
                } else if (t.table) {
                    valid = g.plain_valid[c] & accept;
                    // Every draw of the chunk looked up, the unwanted ones masked off after:
                    // no branch and no dependency between the lookups.
                    const uint64_t* table = t.table->data();
                    const uint32_t* keys = g.keys.data() + c * kChunk;
                    uint64_t looked_up = 0;
                    for (int j = 0; j < chunk.length; ++j) {
                        const uint32_t key = keys[j];
                        looked_up |= ((table[key >> 6] >> (key & 63)) & 1) << j;
                    }
                    hits = looked_up & valid;
                }
                uint64_t slow = g.slow[c] & accept;
                if (!t.table) slow |= g.plain_valid[c] & accept;  // no table: every draw through the test
                for (uint64_t bits = slow; bits; bits &= bits - 1) {
                    const int j = std::countr_zero(bits);
                    const QString& text = custom_digits(g, c, j);
                    if (text.isEmpty()) continue;
                    valid |= uint64_t{1} << j;
                    if (t.test->hit(text)) hits |= uint64_t{1} << j;
                }
            }
            apply_chunk(run, t.figures, hits, valid, chunk.offset);
        }
    }
}
