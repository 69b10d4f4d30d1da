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

namespace {

constexpr int kChunk = 64;

uint64_t low_bits(int n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

// One stage of a bit-matrix transposition: each word and the one `J` after
// it exchange blocks of J bits, the upper ones of the first for the lower
// ones (those `mask` keeps) of the second. A constant J lets the compiler
// unroll the loops into vector operations.
template <size_t J, size_t N>
void transpose_stage(std::array<uint64_t, N>& a, uint64_t mask) {
    for (size_t base = 0; base < N; base += 2 * J)
        for (size_t k = base; k < base + J; ++k) {
            const uint64_t t = ((a[k] >> J) ^ a[k + J]) & mask;
            a[k] ^= t << J;
            a[k + J] ^= t;
        }
}

template <size_t N>
void transpose_from16(std::array<uint64_t, N>& a) {
    transpose_stage<16>(a, 0x0000FFFF0000FFFFull);
    transpose_stage<8>(a, 0x00FF00FF00FF00FFull);
    transpose_stage<4>(a, 0x0F0F0F0F0F0F0F0Full);
    transpose_stage<2>(a, 0x3333333333333333ull);
    transpose_stage<1>(a, 0x5555555555555555ull);
}

// Bit j of a[i] becomes bit i of a[j].
void transpose64(std::array<uint64_t, 64>& a) {
    transpose_stage<32>(a, 0x00000000FFFFFFFFull);
    transpose_from16(a);
}

// Two 32 x 32 transpositions side by side, one in each half of the words:
// with a[i] holding row i in its low half and row i + 32 in its high half,
// bit s of row j becomes bit j of a[s].
void transpose32_halves(std::array<uint64_t, 32>& a) { transpose_from16(a); }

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
    // One chunk's answers.
    uint64_t plain_valid = 0;
    uint64_t slow = 0;
    std::array<uint64_t, PatternHitTable::kMaxSlots> slot_words{};
    std::array<std::optional<OrderedMap<QString, QSet<QString>>>, kChunk> slow_results;
    std::array<bool, kChunk> slow_done{};
};

// A position whose digits custom conditions test.
struct ConditionTracker::CustomGroup {
    QString position;
    bool whole_text = false;  // no known position: the numbers as they are
    std::vector<int> plain_indexes;
    // One chunk's answers.
    uint64_t plain_valid = 0;
    uint64_t slow = 0;
    std::array<uint32_t, kChunk> keys{};
    std::array<QString, kChunk> slow_digits;
    std::array<bool, kChunk> slow_done{};
    // Up to 64 of its tracks at a time: bit b of masks[key] tells whether
    // member b hits a plain draw with that key.
    struct Block {
        std::vector<int> members;
        std::vector<uint64_t> masks;
    };
    std::vector<Block> blocks;
};

struct ConditionTracker::Track {
    // What every chunk reads comes first, together: the tracks are walked
    // once per 64 draws.
    bool custom = false;
    bool never = false;  // no draw can be decided for it
    bool type_present = false;
    bool in_block = false;
    bool seeded = false;
    int group = -1;
    int slot = -1;  // pattern conditions
    // Within the current call: the first draw after the baseline, the last
    // draw applied and the last hit (texts are taken once, at the end).
    size_t start = 0;
    long long last_index = -1;
    long long last_hit_index = -1;
    uint64_t block_hits = 0;  // this chunk's hits from the track's block
    int baseline = -1;        // into baselines_
    qint64 applied = 0;
    const std::vector<uint64_t>* table = nullptr;  // custom conditions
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
    t.applied = 0;
    t.seeded = false;
    follow_from(t, c);
    return true;
}

const ConditionTracker::Figures& ConditionTracker::figures(int track) const {
    return tracks_[static_cast<size_t>(track)].figures;
}

qint64 ConditionTracker::applied(int track) const { return tracks_[static_cast<size_t>(track)].applied; }

void ConditionTracker::write_back(int track, OmissionCondition& c) const { copy_figures(figures(track), c); }

void ConditionTracker::copy_figures(const Figures& f, OmissionCondition& c) {
    c.figures = f;
    c.latest_period = f.last_processed_period;
}

// ------------------------------------------------------------------ the rule

void ConditionTracker::seed(Figures& f) {
    if (f.omission_count > 0) return;
    if (f.current_omission > 0) {
        f.omission_count = 1;  // the running miss run counts as one run
        f.omission_total = f.current_omission;
    } else if (f.avg_omission > 0) {
        f.omission_count = 1;
        f.omission_total = std::max<qint64>(1, static_cast<qint64>(std::nearbyint(f.avg_omission)));
    } else {
        f.omission_count = 0;
        f.omission_total = 0;
    }
}

void ConditionTracker::apply_rule(Figures& f, bool hit, bool raise_max) {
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
        t.last_index = -1;
        t.last_hit_index = -1;
        t.start = t.baseline >= 0 ? baselines_[static_cast<size_t>(t.baseline)].start : 0;
        any_taken = any_taken || (!t.never && t.start < draws.size());
    }
    // Draws every track has seen already (an announcement repeats stored ones).
    if (!any_taken) return;
    for (size_t offset = 0; offset < draws.size(); offset += kChunk)
        process_chunk(draws, offset, static_cast<int>(std::min<size_t>(kChunk, draws.size() - offset)));
    // The baselines still stood at, and the draws tracks stopped at, each once.
    std::vector<Baseline> next;
    std::vector<int> kept(baselines_.size(), -1);
    std::vector<std::pair<long long, int>> reached;
    for (Track& t : tracks_) {
        if (t.last_index < 0) {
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
        f.avg_omission = f.omission_count > 0 ? static_cast<double>(f.omission_total) / f.omission_count : 0.0;
        const TrackedDraw& last = draws[static_cast<size_t>(t.last_index)];
        t.figures.last_draw_number = last.numbers;
        t.figures.last_processed_period = last.period;
        if (t.last_hit_index >= 0) t.figures.last_hit_period = draws[static_cast<size_t>(t.last_hit_index)].period;
        if (!options_.compare_periods) continue;
        auto at = std::find_if(reached.rbegin(), reached.rend(),
                               [&t](const std::pair<long long, int>& r) { return r.first == t.last_index; });
        if (at == reached.rend()) {
            reached.emplace_back(t.last_index, static_cast<int>(next.size()));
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
            block.members.push_back(static_cast<int>(i));
            t.in_block = true;
        }
    }
}

// Called for every track and chunk: inlined into the loop.
[[gnu::always_inline]] inline void ConditionTracker::apply_chunk(Track& t, uint64_t hits, uint64_t valid,
                                                                 size_t offset) {
    if (!valid) return;
    Figures& f = t.figures;
    if (!t.seeded) {
        seed(f);
        t.seeded = true;
    }
    const bool raise = options_.raise_max;
    const int lo = std::countr_zero(valid);
    const uint64_t run = valid >> lo;
    const int last = 63 - std::countl_zero(valid);
    if ((run & (run + 1)) != 0) {
        t.applied += native_bit_count(valid);
        // Undecided draws in between: draw by draw.
        for (uint64_t bits = valid; bits; bits &= bits - 1) {
            const int j = std::countr_zero(bits);
            const bool hit = (hits >> j) & 1;
            apply_rule(f, hit, raise);
            if (hit) t.last_hit_index = static_cast<long long>(offset) + j;
        }
    } else {
        // One run of draws: its length needs no count.
        const int length = last - lo + 1;
        t.applied += length;
        const uint64_t span_mask = low_bits(length);
        const uint64_t h = (hits >> lo) & span_mask;
        const uint64_t m = ~h & span_mask;
        const int hit_count = native_bit_count(h);
        f.appear_count += hit_count;
        // A miss starts a run after a hit, or when nothing is running.
        const uint64_t before = (m << 1) | (f.current_omission > 0 ? 1 : 0);
        f.omission_count += native_bit_count(m & ~before);
        f.omission_total += length - hit_count;
        if (!h) {
            f.current_omission += length;
            if (raise) f.max_omission = std::max(f.max_omission, f.current_omission);
        } else {
            const int first_hit = std::countr_zero(h);
            const int last_hit = 63 - std::countl_zero(h);
            if (raise) {
                f.max_omission = std::max(f.max_omission, f.current_omission + first_hit);
                // Runs between the first and the last hit matter only when one
                // could be longer: no run there is longer than its misses.
                if (last_hit - first_hit + 1 - hit_count > f.max_omission) {
                    const uint64_t inner = m & low_bits(last_hit) & ~low_bits(first_hit + 1);
                    if (has_run(inner, f.max_omission + 1)) f.max_omission = longest_run(inner);
                }
            }
            f.current_omission = length - 1 - last_hit;
            if (raise) f.max_omission = std::max(f.max_omission, f.current_omission);
            t.last_hit_index = static_cast<long long>(offset) + lo + last_hit;
        }
        // The average follows from the counters: set once the call's draws are applied.
    }
    t.last_index = static_cast<long long>(offset) + last;
}

VK_POPCNT_CLONES void ConditionTracker::process_chunk(std::span<const TrackedDraw> draws, size_t offset, int length) {
    // Which draws have numbers at all, and which are five plain digits (their
    // digits by place).
    uint64_t with_numbers = 0, plain = 0;
    PlaceColumns columns{};
    for (int j = 0; j < length; ++j) {
        const QString& numbers = draws[offset + static_cast<size_t>(j)].numbers;
        if (numbers.isEmpty()) continue;
        with_numbers |= uint64_t{1} << j;
        std::array<uint8_t, 5> digits{};
        if (!draw_reading::read_plain_draw(numbers, digits.data())) continue;
        plain |= uint64_t{1} << j;
        for (size_t place = 0; place < digits.size(); ++place) columns[place][static_cast<size_t>(j)] = digits[place];
    }
    const uint64_t irregular = with_numbers & ~plain;

    std::array<uint32_t, kChunk> keys;
    for (PatternGroup& g : pattern_groups_) {
        g.plain_valid = 0;
        g.slow = 0;
        g.slot_words.fill(0);
        g.slow_done.fill(false);
        if (!g.usable) continue;
        g.slow = irregular;
        if (!g.table) {
            g.slow = with_numbers;  // no table for this star: the rules answer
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
        g.slow |= needs_rules;
        g.plain_valid = plain & ~needs_rules;
        for (size_t slot = 0; slot < g.slot_words.size(); ++slot) g.slot_words[slot] = words[slot] & g.plain_valid;
    }

    for (CustomGroup& g : custom_groups_) {
        g.plain_valid = 0;
        g.slow_done.fill(false);
        if (g.whole_text || g.plain_indexes.empty()) {
            // The digits are the numbers unchanged, or none at all on a plain draw.
            g.slow = g.whole_text ? with_numbers : irregular;
            continue;
        }
        g.slow = irregular;
        g.plain_valid = plain;
        place_keys(columns, g.plain_indexes, static_cast<size_t>(length), g.keys);
    }

    // Custom conditions in blocks: each draw's mask of the members it hits,
    // turned into each member's mask of the draws it hits (every draw looked
    // up; what is not plain is masked off with the draws' validity).
    for (CustomGroup& g : custom_groups_) {
        for (CustomGroup::Block& block : g.blocks) {
            std::array<uint64_t, 64> rows;
            const uint64_t* masks = block.masks.data();
            for (size_t j = 0; j < rows.size(); ++j) rows[j] = masks[g.keys[j]];
            transpose64(rows);
            for (size_t b = 0; b < block.members.size(); ++b)
                tracks_[static_cast<size_t>(block.members[b])].block_hits = rows[b];
        }
    }

    for (Track& t : tracks_) {
        if (t.never) continue;
        const size_t first = t.start > offset ? t.start - offset : 0;
        if (first >= static_cast<size_t>(length)) continue;
        const uint64_t accept = with_numbers & ~low_bits(static_cast<int>(first));
        uint64_t valid = 0, hits = 0;
        if (!t.custom) {
            PatternGroup& g = pattern_groups_[static_cast<size_t>(t.group)];
            valid = g.plain_valid & accept;
            if (t.type_present && t.slot >= 0) hits = g.slot_words[static_cast<size_t>(t.slot)] & valid;
            for (uint64_t bits = g.slow & accept; bits; bits &= bits - 1) {
                const int j = std::countr_zero(bits);
                if (!g.slow_done[static_cast<size_t>(j)]) {
                    // The rules themselves, once per draw and position.
                    g.slow_done[static_cast<size_t>(j)] = true;
                    g.slow_results[static_cast<size_t>(j)].reset();
                    const std::vector<int> all = parse_lottery_numbers(draws[offset + static_cast<size_t>(j)].numbers);
                    std::vector<int> picked;
                    for (int index : g.indexes)
                        if (index >= 0 && index < static_cast<int>(all.size()))
                            picked.push_back(all[static_cast<size_t>(index)]);
                    if (static_cast<int>(picked.size()) == g.star) {
                        OrderedMap<QString, QSet<QString>> result;
                        for (const auto& [type, value] : CalculationEngine::calculate_patterns(picked, g.star)) {
                            const QStringList values = OmissionCalculator::normalize_pattern_values(value);
                            result.insert_or_assign(type, QSet<QString>(values.begin(), values.end()));
                        }
                        g.slow_results[static_cast<size_t>(j)] = std::move(result);
                    }
                }
                const auto& result = g.slow_results[static_cast<size_t>(j)];
                if (!result || result->empty()) continue;
                const QSet<QString>* values = result->find(t.pattern_type);
                if (!values && !options_.missing_type_is_miss) continue;
                valid |= uint64_t{1} << j;
                if (values && values->contains(t.pattern_value)) hits |= uint64_t{1} << j;
            }
        } else {
            CustomGroup& g = custom_groups_[static_cast<size_t>(t.group)];
            if (t.in_block) {
                valid = g.plain_valid & accept;
                hits = t.block_hits & valid;
            } else if (t.table) {
                valid = g.plain_valid & accept;
                // Every draw of the chunk looked up, the unwanted ones masked off after:
                // no branch and no dependency between the lookups.
                const uint64_t* table = t.table->data();
                uint64_t looked_up = 0;
                for (int j = 0; j < length; ++j) {
                    const uint32_t key = g.keys[static_cast<size_t>(j)];
                    looked_up |= ((table[key >> 6] >> (key & 63)) & 1) << j;
                }
                hits = looked_up & valid;
            }
            uint64_t slow = g.slow & accept;
            if (!t.table) slow |= g.plain_valid & accept;  // no table: every draw through the test
            for (uint64_t bits = slow; bits; bits &= bits - 1) {
                const int j = std::countr_zero(bits);
                if (!g.slow_done[static_cast<size_t>(j)]) {
                    g.slow_done[static_cast<size_t>(j)] = true;
                    g.slow_digits[static_cast<size_t>(j)] =
                        extract_position_numbers(draws[offset + static_cast<size_t>(j)].numbers, g.position, &configs_);
                }
                const QString& text = g.slow_digits[static_cast<size_t>(j)];
                if (text.isEmpty()) continue;
                valid |= uint64_t{1} << j;
                if (t.test->hit(text)) hits |= uint64_t{1} << j;
            }
        }
        apply_chunk(t, hits, valid, offset);
    }
}
