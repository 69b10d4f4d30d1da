#include "src/core/pattern_hub/omission_calculator.h"

#include "src/core/logger_manager.h"
#include "src/core/pattern_hub/draw_reading.h"
#include "src/core/pattern_hub/pattern_hit_table.h"
#include "src/core/utils/bits.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

namespace {
const Logger kLog = get_logger("src.core.pattern_hub.omission_calculator");

// The draw does not supply the position's digits: it is not evaluated.
constexpr uint32_t kNotEvaluated = 1u << 30;
static_assert(PatternHitTable::kMaxSlots <= 30 && !(PatternHitTable::kNeedsRules & kNotEvaluated));
// Not yet read: the draw needs the general reading (no table mask sets bit 30).
constexpr uint32_t kIrregular = 0xffffffffu;

// Figures of one value while the pass runs. Every evaluated draw of a position
// evaluates all of its types, so a value's history is one bit per evaluated
// draw (hit or miss) and its streaks are the runs of misses, cut by period
// breaks. The bits of up to 64 evaluated draws are gathered, then read a word
// at a time; the sum of all streaks is simply the number of misses.
struct Figures {
    int32_t run = 0;           // open streak: misses since the last hit, break or start
    int32_t max_omission = 0;  // longest streak closed so far (the open one may be longer)
    int32_t count = 0;         // streaks of one draw or more, the open one included
    int32_t appear = 0;
};

struct PositionState {
    QString name;
    int star = 0;
    std::vector<int> indexes;
    const PatternHitTable* table = nullptr;  // nullptr for a star without rules

    std::vector<QString> type_names;
    std::vector<std::vector<int>> type_slots;      // slot numbers per type, mapping order
    std::vector<QHash<QString, int>> value_slots;  // per type: value -> slot
    std::vector<QString> slot_values;
    std::vector<Figures> figures;
    std::vector<int32_t> origin;       // per slot: evaluated draws before it existed
    std::vector<QString> last_period;  // per slot, brought up to date at the end of each batch
    std::vector<QString> last_draw_number;

    // The usual case, read without checks: every index within 0-7, as many as the star.
    bool direct = false;
    int min_count = 0;                 // the draw must hold at least this many numbers
    std::array<uint8_t, 5> at{};       // indexes, unused ones 0
    std::array<uint32_t, 5> weight{};  // decimal weight of each digit in the table key, unused ones 0

    int32_t evaluated = 0;
    bool pending_break = false;  // a break since the latest evaluated draw
    QString latest_period;
    QString latest_draw_number;

    // Scratch of one batch.
    std::vector<uint32_t> masks;         // per draw: the slots it hits, or kNotEvaluated
    std::vector<int32_t> last_hit_draw;  // per slot: batch index of its latest hit, or -1
    int32_t latest_draw = -1;
    // The chunk of evaluated draws being gathered.
    // Per slot, bit j set when the chunk's draw j hits it, spread over four
    // sets by j modulo 4.
    std::vector<uint64_t> words[4];
    uint64_t chunk_breaks = 0;  // bit j set when a break precedes the chunk's draw j
    int chunk_len = 0;
    uint32_t chunk_draw[64] = {};  // batch index of the chunk's draws

    int add_slot(int type, const QString& value) {
        const int slot = static_cast<int>(figures.size());
        type_slots[static_cast<size_t>(type)].push_back(slot);
        value_slots[static_cast<size_t>(type)].insert(value, slot);
        slot_values.push_back(value);
        figures.emplace_back();
        origin.push_back(evaluated);
        last_period.emplace_back();
        last_draw_number.emplace_back();
        last_hit_draw.push_back(-1);
        for (auto& w : words) w.push_back(0);
        return slot;
    }

    int add_type(const QString& type) {
        type_names.push_back(type);
        type_slots.emplace_back();
        value_slots.emplace_back();
        return static_cast<int>(type_names.size()) - 1;
    }

    // A period break closes every open streak; the draws of the gap are not misses.
    void apply_break() {
        for (Figures& f : figures) {
            f.max_omission = std::max(f.max_omission, f.run);
            f.run = 0;
        }
    }

    void flush_chunk() {
        if (chunk_len == 0) return;
        const int len = chunk_len;
        const uint64_t valid = len == 64 ? ~uint64_t{0} : (uint64_t{1} << len) - 1;
        for (size_t s = 0; s < figures.size(); ++s) {
            Figures& f = figures[s];
            const uint64_t hits = words[0][s] | words[1][s] | words[2][s] | words[3][s];
            words[0][s] = words[1][s] = words[2][s] = words[3][s] = 0;
            const uint64_t misses = ~hits & valid;
            if (hits) last_hit_draw[s] = static_cast<int32_t>(chunk_draw[63 - std::countl_zero(hits)]);
            f.appear += bit_count(hits);
            if (chunk_breaks) {
                read_bit_by_bit(f, hits, len);
                continue;
            }
            // A miss starts a streak unless the draw before it missed too.
            const uint64_t before = misses << 1 | (f.run > 0 ? 1 : 0);
            f.count += bit_count(misses & ~before);
            if (!hits) {
                f.run += len;
                continue;
            }
            const int first = std::countr_zero(hits), last = 63 - std::countl_zero(hits);
            f.max_omission = std::max(f.max_omission, f.run + first);
            // Streaks between the first and the last hit matter only when one could be longer.
            if (last - first - 1 > f.max_omission) {
                const uint64_t inner = misses & (((uint64_t{1} << last) - 1) & ~((uint64_t{2} << first) - 1));
                if (has_run(inner, f.max_omission + 1)) f.max_omission = longest_run(inner);
            }
            f.run = len - 1 - last;
        }
        chunk_breaks = 0;
        chunk_len = 0;
    }

    // A chunk with a period break in it, draw by draw.
    void read_bit_by_bit(Figures& f, uint64_t hits, int len) {
        for (int j = 0; j < len; ++j) {
            if (chunk_breaks >> j & 1) {
                f.max_omission = std::max(f.max_omission, f.run);
                f.run = 0;
            }
            if (hits >> j & 1) {
                f.max_omission = std::max(f.max_omission, f.run);
                f.run = 0;
            } else {
                f.count += f.run == 0;
                ++f.run;
            }
        }
    }

    // Digits the table cannot answer for (beyond 0-9, or a value outside the
    // vocabulary): run the rules, add what is new, and apply the draw directly.
    void apply_rules(const std::vector<int>& digits, uint32_t draw) {
        flush_chunk();
        if (pending_break) apply_break();
        pending_break = false;
        const PatternResult result = CalculationEngine::calculate_patterns(digits, star);
        std::vector<int> hit;
        for (const auto& [type, value] : result) {
            int t = -1;
            for (size_t i = 0; i < type_names.size(); ++i)
                if (type_names[i] == type) t = static_cast<int>(i);
            if (t < 0) t = add_type(type);
            for (const QString& v : OmissionCalculator::normalize_pattern_values(value)) {
                auto it = value_slots[static_cast<size_t>(t)].constFind(v);
                // A value met for the first time takes part in this very draw.
                hit.push_back(it != value_slots[static_cast<size_t>(t)].constEnd() ? it.value() : add_slot(t, v));
            }
        }
        ++evaluated;
        std::vector<bool> is_hit(figures.size());
        for (int s : hit) is_hit[static_cast<size_t>(s)] = true;
        for (size_t s = 0; s < figures.size(); ++s) {
            Figures& f = figures[s];
            if (is_hit[s]) {
                f.max_omission = std::max(f.max_omission, f.run);
                f.run = 0;
                ++f.appear;
                last_hit_draw[s] = static_cast<int32_t>(draw);
            } else {
                f.count += f.run == 0;
                ++f.run;
            }
        }
    }
};

// Sets the hit bits of a batch whose draws are all evaluated through the
// table, with no break among them. kHits > 0: every mask has exactly that many
// bits, so the loop has no data-dependent branch. Four interleaved word sets,
// so successive draws setting bits of the same slot do not wait on one
// another's store.
template <int kHits>
void gather_plain(PositionState& p, const uint32_t* masks, size_t n) {
    uint64_t* const words[4] = {p.words[0].data(), p.words[1].data(), p.words[2].data(), p.words[3].data()};
    int len = p.chunk_len;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t bit = uint64_t{1} << len;
        uint64_t* w = words[len & 3];
        uint32_t mask = masks[i];
        if constexpr (kHits > 0) {
            for (int h = 0; h < kHits; ++h, mask &= mask - 1) w[std::countr_zero(mask)] |= bit;
        } else {
            for (; mask; mask &= mask - 1) w[std::countr_zero(mask)] |= bit;
        }
        p.chunk_draw[len] = static_cast<uint32_t>(i);
        if (++len == 64) {
            p.chunk_len = len;
            p.flush_chunk();
            len = 0;
        }
    }
    p.chunk_len = len;
    p.evaluated += static_cast<int32_t>(n);
    p.latest_draw = static_cast<int32_t>(n) - 1;
}

// Hits of every draw that holds the position's digits as plain bytes; the
// others are marked kIrregular for the general reading. True when any was.
template <int K>
bool direct_hits(PositionState& p, const uint8_t* small, const uint8_t* small_count, size_t n) {
    const uint8_t min_count = static_cast<uint8_t>(p.min_count);
    std::array<uint8_t, K> at;
    std::array<uint32_t, K> weight;
    for (int k = 0; k < K; ++k) {
        at[static_cast<size_t>(k)] = p.at[static_cast<size_t>(k)];
        weight[static_cast<size_t>(k)] = p.weight[static_cast<size_t>(k)];
    }
    const uint32_t* table = p.table->masks();
    uint32_t* out = p.masks.data();
    bool irregular = false;
    for (size_t i = 0; i < n; ++i) {
        if (small_count[i] < min_count) {
            out[i] = kIrregular;
            irregular = true;
            continue;
        }
        const uint8_t* d = small + i * 8;
        uint32_t key = 0;
        for (size_t k = 0; k < K; ++k) key += d[at[k]] * weight[k];
        out[i] = table[key];
    }
    return irregular;
}

// Scratch of one batch, kept to reuse its memory. A draw of at most eight
// numbers, each 0-9, keeps them as bytes; any other keeps them in `numbers`.
struct BatchDraws {
    std::vector<uint8_t> small;        // per draw: eight bytes
    std::vector<uint8_t> small_count;  // per draw: its count when small, else 0
    std::vector<uint32_t> count;       // per draw: how many numbers it has
    std::vector<uint32_t> first;       // per draw not small: where its numbers start
    std::vector<int> numbers;
    std::vector<uint8_t> break_before;  // per draw: a period break precedes it
    std::vector<int> parsed;
    std::vector<int> digits;

    int number_at(size_t draw, int index) const {
        return small_count[draw] ? small[draw * 8 + static_cast<size_t>(index)]
                                 : numbers[first[draw] + static_cast<size_t>(index)];
    }
};

// Sets the hit bits of a batch draw by draw, for batches with breaks, draws
// the position does not evaluate or digits the table cannot answer for.
void gather_checked(PositionState& p, BatchDraws& st, size_t n) {
    uint64_t* words[4] = {};
    auto refresh = [&] {  // the rules may add slots, and so move the word sets
        for (int k = 0; k < 4; ++k) words[k] = p.words[k].data();
    };
    refresh();
    for (size_t i = 0; i < n; ++i) {
        p.pending_break |= st.break_before[i] != 0;
        uint32_t mask = p.masks[i];
        if (mask == kNotEvaluated) continue;
        p.latest_draw = static_cast<int32_t>(i);
        if (mask & PatternHitTable::kNeedsRules) {
            st.digits.clear();
            const int count = static_cast<int>(st.count[i]);
            for (int index : p.indexes)
                if (index >= 0 && index < count) st.digits.push_back(st.number_at(i, index));
            p.apply_rules(st.digits, static_cast<uint32_t>(i));
            refresh();
            continue;
        }
        ++p.evaluated;
        const int len = p.chunk_len;
        const uint64_t bit = uint64_t{1} << len;
        if (p.pending_break) p.chunk_breaks |= bit;
        p.pending_break = false;
        uint64_t* w = words[len & 3];
        for (; mask; mask &= mask - 1) w[std::countr_zero(mask)] |= bit;
        p.chunk_draw[len] = static_cast<uint32_t>(i);
        if (++p.chunk_len == 64) p.flush_chunk();
    }
}

// Everything a calculation keeps between batches.
struct Pass : BatchDraws {
    std::vector<PositionState> positions;
    std::optional<QString> last_period;  // none before the first draw
    int64_t breaks = 0;
    int64_t draws = 0;
};

// A batch of draw records.
class RecordDraws {
public:
    explicit RecordDraws(std::span<const LotteryData> draws) : draws_(draws) {}
    size_t size() const { return draws_.size(); }
    bool period_empty(size_t i) const { return draws_[i].period.isEmpty(); }
    draw_reading::PlainPeriod plain_period(size_t i) const { return draw_reading::read_plain_period(draws_[i].period); }
    bool plain_draw(size_t i, uint8_t digits[5]) const {
        return draw_reading::read_plain_draw(draws_[i].numbers, digits);
    }
    void parse_numbers(size_t i, std::vector<int>& out) const { parse_lottery_numbers_into(draws_[i].numbers, out); }
    const QString& period(size_t i) { return draws_[i].period; }
    const QString& numbers(size_t i) { return draws_[i].numbers; }

private:
    std::span<const LotteryData> draws_;
};

// A batch of stored texts. Plain draws and periods are read from the bytes;
// the rest, and the texts the figures keep, go through the QString a record
// would hold (converted once per draw and batch).
class TextDraws {
public:
    TextDraws(std::span<const DrawText> draws, std::vector<int32_t>& converted_at,
              std::vector<std::pair<QString, QString>>& converted)
        : draws_(draws), converted_at_(converted_at), converted_(converted) {
        converted_at_.assign(draws.size(), -1);
        converted_.clear();
    }
    size_t size() const { return draws_.size(); }
    bool period_empty(size_t i) const { return draws_[i].period.empty(); }
    draw_reading::PlainPeriod plain_period(size_t i) const { return draw_reading::read_plain_period(draws_[i].period); }
    bool plain_draw(size_t i, uint8_t digits[5]) const {
        return draw_reading::read_plain_draw(draws_[i].numbers, digits);
    }
    void parse_numbers(size_t i, std::vector<int>& out) { parse_lottery_numbers_into(texts(i).second, out); }
    const QString& period(size_t i) { return texts(i).first; }
    const QString& numbers(size_t i) { return texts(i).second; }

private:
    static QString to_qstring(const std::string& text) {
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    const std::pair<QString, QString>& texts(size_t i) {
        int32_t& at = converted_at_[i];
        if (at < 0) {
            at = static_cast<int32_t>(converted_.size());
            converted_.emplace_back(to_qstring(draws_[i].period), to_qstring(draws_[i].numbers));
        }
        return converted_[static_cast<size_t>(at)];
    }

    std::span<const DrawText> draws_;
    std::vector<int32_t>& converted_at_;
    std::vector<std::pair<QString, QString>>& converted_;
};

template <class Draws>
void process_draws(Pass& st, Draws& draws);

}  // namespace

struct OmissionCalculator::State::Impl : Pass {
    // Scratch of TextDraws, kept to reuse its memory.
    std::vector<int32_t> converted_at;
    std::vector<std::pair<QString, QString>> converted;
};

OmissionCalculator::State::State() : impl_(std::make_unique<Impl>()) {}
OmissionCalculator::State::~State() = default;
OmissionCalculator::State::State(State&&) noexcept = default;
OmissionCalculator::State& OmissionCalculator::State::operator=(State&&) noexcept = default;

bool OmissionCalculator::State::empty() const { return !impl_ || impl_->positions.empty(); }

QStringList OmissionCalculator::State::position_names() const {
    QStringList names;
    if (impl_)
        for (const auto& p : impl_->positions) names.append(p.name);
    return names;
}

qint64 OmissionCalculator::State::draw_count() const { return impl_ ? impl_->draws : 0; }
qint64 OmissionCalculator::State::break_count() const { return impl_ ? impl_->breaks : 0; }

OmissionCalculator::State OmissionCalculator::begin(const PositionConfigs& position_configs) {
    State state;
    for (const auto& [name, config] : position_configs) {
        if (config.star <= 0 || config.positions.empty()) continue;
        PositionState& p = state.impl_->positions.emplace_back();
        p.name = name;
        p.star = config.star;
        p.indexes = config.positions;
        p.table = PatternHitTable::for_star(config.star);
        if (!p.table) continue;  // no vocabulary: the position keeps an empty mapping
        p.direct = static_cast<int>(p.indexes.size()) == p.star &&
                   std::all_of(p.indexes.begin(), p.indexes.end(), [](int i) { return i >= 0 && i < 8; });
        if (p.direct) {
            uint32_t weight = 1;
            for (int k = p.star - 1; k >= 0; --k, weight *= 10) {
                p.at[static_cast<size_t>(k)] = static_cast<uint8_t>(p.indexes[static_cast<size_t>(k)]);
                p.weight[static_cast<size_t>(k)] = weight;
                p.min_count = std::max(p.min_count, p.indexes[static_cast<size_t>(k)] + 1);
            }
        }
        // Slot numbers follow the table's, so its masks address these slots directly.
        for (const QString& type : p.table->type_names()) p.add_type(type);
        for (int slot = 0; slot < p.table->slot_count(); ++slot)
            p.add_slot(p.table->slot_type(slot), p.table->slot_value(slot));
    }
    return state;
}

void OmissionCalculator::process_batch(State& state, std::span<const LotteryData> draws) {
    RecordDraws records(draws);
    process_draws(*state.impl_, records);
}

void OmissionCalculator::process_batch(State& state, std::span<const DrawText> draws) {
    State::Impl& st = *state.impl_;
    TextDraws texts(draws, st.converted_at, st.converted);
    process_draws(st, texts);
}

namespace {

template <class Draws>
void process_draws(Pass& st, Draws& draws) {
    const size_t n = draws.size();

    // Pass 1, once per draw: its numbers, and whether its period breaks the
    // sequence (every position sees every period, so this is shared).
    st.small.resize(n * 8);
    st.small_count.resize(n);
    st.count.resize(n);
    st.first.resize(n);
    st.numbers.clear();
    st.break_before.resize(n);
    const int64_t breaks_before_batch = st.breaks;
    bool has_previous = st.last_period.has_value();
    draw_reading::PlainPeriod previous_plain =
        draw_reading::read_plain_period(has_previous ? QStringView(*st.last_period) : QStringView());
    for (size_t i = 0; i < n; ++i) {
        const draw_reading::PlainPeriod plain = draws.plain_period(i);
        bool breaks = false;
        if (has_previous && !draws.period_empty(i)) {
            if (previous_plain.plain && plain.plain && draw_reading::same_date(previous_plain, plain)) {
                breaks = plain.sequence != previous_plain.sequence + 1;
            } else {
                const QString previous = i == 0 ? *st.last_period : draws.period(i - 1);
                breaks = !OmissionCalculator::is_period_consecutive(previous, draws.period(i));
            }
        }
        st.break_before[i] = breaks;
        st.breaks += breaks;
        previous_plain = plain;
        has_previous = true;

        if (draws.plain_draw(i, st.small.data() + i * 8)) {
            st.count[i] = 5;
            st.small_count[i] = 5;
            continue;
        }
        draws.parse_numbers(i, st.parsed);
        const size_t count = st.parsed.size();
        st.count[i] = static_cast<uint32_t>(count);
        bool small = count <= 8;
        for (size_t k = 0; k < count && small; ++k) {
            const int d = st.parsed[k];
            small = d >= 0 && d <= 9;
            st.small[i * 8 + k] = static_cast<uint8_t>(d);
        }
        st.small_count[i] = small ? static_cast<uint8_t>(count) : 0;
        if (!small) {
            st.first[i] = static_cast<uint32_t>(st.numbers.size());
            st.numbers.insert(st.numbers.end(), st.parsed.begin(), st.parsed.end());
        }
    }

    const bool batch_breaks = st.breaks != breaks_before_batch;

    // Pass 2, position by position, so its figures stay in cache for the batch.
    for (PositionState& p : st.positions) {
        // Every draw's hits first: the table reads do not wait on one another.
        p.masks.resize(n);
        bool irregular = true;
        switch (p.direct ? p.star : 0) {
            case 1:
                irregular = direct_hits<1>(p, st.small.data(), st.small_count.data(), n);
                break;
            case 2:
                irregular = direct_hits<2>(p, st.small.data(), st.small_count.data(), n);
                break;
            case 3:
                irregular = direct_hits<3>(p, st.small.data(), st.small_count.data(), n);
                break;
            case 4:
                irregular = direct_hits<4>(p, st.small.data(), st.small_count.data(), n);
                break;
            case 5:
                irregular = direct_hits<5>(p, st.small.data(), st.small_count.data(), n);
                break;
            default:
                std::fill(p.masks.begin(), p.masks.end(), kIrregular);
        }
        for (size_t i = 0; irregular && i < n; ++i) {
            if (p.masks[i] != kIrregular) continue;
            const int count = static_cast<int>(st.count[i]);
            int taken = 0;
            uint32_t key = 0;
            bool table_digits = true;
            for (int index : p.indexes) {
                // Indexes the draw does not supply are left out; the count then decides.
                if (index < 0 || index >= count) continue;
                const int d = st.number_at(i, index);
                ++taken;
                table_digits &= d >= 0 && d <= 9;
                key = key * 10 + static_cast<uint32_t>(d);
            }
            uint32_t mask = kNotEvaluated;
            if (taken == p.star) mask = !p.table ? 0 : table_digits ? p.table->hits(key) : PatternHitTable::kNeedsRules;
            p.masks[i] = mask;
        }

        std::fill(p.last_hit_draw.begin(), p.last_hit_draw.end(), -1);
        p.latest_draw = -1;
        // The usual batch: every draw evaluated through the table, no break.
        const bool plain_batch = n > 0 && !batch_breaks && !p.pending_break && !irregular && !p.table->needs_rules();
        if (plain_batch && p.table->hits_per_group() == 4)
            gather_plain<4>(p, p.masks.data(), n);
        else if (plain_batch)
            gather_plain<0>(p, p.masks.data(), n);
        else
            gather_checked(p, st, n);
        p.flush_chunk();

        // Texts of the hits and evaluations that fell in this batch.
        for (size_t s = 0; s < p.figures.size(); ++s) {
            if (p.last_hit_draw[s] < 0) continue;
            const size_t draw = static_cast<size_t>(p.last_hit_draw[s]);
            p.last_period[s] = draws.period(draw);
            p.last_draw_number[s] = draws.numbers(draw);
        }
        if (p.latest_draw >= 0) {
            const size_t draw = static_cast<size_t>(p.latest_draw);
            p.latest_period = draws.period(draw);
            p.latest_draw_number = draws.numbers(draw);
        }
    }

    if (n > 0) st.last_period = draws.period(n - 1);
    st.draws += static_cast<int64_t>(n);
}

}  // namespace

PatternsByPosition OmissionCalculator::finalise(State state) {
    State::Impl& st = *state.impl_;
    PatternsByPosition result;
    for (PositionState& p : st.positions) {
        if (p.pending_break) p.apply_break();
        PositionPatternStats patterns;
        for (size_t t = 0; t < p.type_names.size(); ++t) {
            PatternTypeStats values;
            for (int slot : p.type_slots[t]) {
                const size_t i = static_cast<size_t>(slot);
                const Figures& f = p.figures[i];
                // Every miss belongs to exactly one streak; the open one stays the current omission.
                const qint64 total = static_cast<qint64>(p.evaluated) - p.origin[i] - f.appear;
                PatternValueStats v;
                v.omission = f.run;
                v.max_omission = std::max(f.max_omission, f.run);
                v.avg_omission = f.count > 0 ? static_cast<double>(total) / static_cast<double>(f.count) : 0.0;
                v.appear_count = f.appear;
                v.last_period = p.last_period[i];
                v.last_draw_number = p.last_draw_number[i];
                v.latest_period = p.latest_period;
                v.latest_draw_number = p.latest_draw_number;
                v.omission_total = total;
                v.omission_count = f.count;
                values.insert_or_assign(p.slot_values[i], std::move(v));
            }
            patterns.insert_or_assign(p.type_names[t], std::move(values));
        }
        if (st.breaks > 0) kLog.debug(p.name + " 检测到 " + QString::number(st.breaks) + " 次期号断档，已重置连续计数");
        result.insert_or_assign(p.name, std::move(patterns));
    }
    return result;
}

bool OmissionCalculator::is_period_consecutive(QStringView prev, QStringView curr) {
    if (const auto follows = draw_reading::period_follows(prev, curr)) return *follows;
    kLog.warning("无法解析期号进行连贯性检查: " + prev.toString() + ", " + curr.toString());
    return true;
}

QStringList OmissionCalculator::normalize_pattern_values(const PatternResultValue& result) {
    QStringList out;
    auto add = [&out](const QString& text) {
        const QString v = draw_reading::strip(text).toString();
        if (!v.isEmpty() && !out.contains(v)) out.append(v);
    };
    if (const auto* text = std::get_if<QString>(&result))
        add(*text);
    else
        for (const QString& v : std::get<QStringList>(result)) add(v);
    return out;
}
