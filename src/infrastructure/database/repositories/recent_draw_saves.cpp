/*
 * Numbers every write from one counter shared by all games, and `since` compares those numbers
 * with the mark, answering nothing when a write newer than the mark has been dropped or was never
 * listed.
 */
#include "src/infrastructure/database/repositories/recent_draw_saves.h"

#include <algorithm>

void RecentDrawSaves::saved(const QString& game_code, std::vector<Draw> draws) {
    if (draws.size() > kMaxDraws) {
        unknown_write(game_code);
        return;
    }
    Game& game = games_[game_code];
    game.saves.push_back({++last_, std::move(draws)});
    if (game.saves.size() > kMaxSaves) {
        // Dropping save 7 leaves marks of 7 and later answerable, but a mark of 6 now gets
        // nothing.
        game.unknown_upto = std::max(game.unknown_upto, game.saves.front().seq);
        game.saves.pop_front();
    }
}

void RecentDrawSaves::unknown_write(const std::optional<QString>& game_code) {
    const quint64 seq = ++last_;
    if (!game_code) {
        all_unknown_upto_ = seq;
        games_.clear();
        return;
    }
    Game& game = games_[*game_code];
    game.saves.clear();
    game.unknown_upto = seq;
}

std::optional<std::vector<RecentDrawSaves::Draw>> RecentDrawSaves::since(const QString& game_code, quint64 mark) const {
    // A mark equal to the last global gap still passes, as that write came before it.
    if (mark == 0 || mark > last_ || all_unknown_upto_ > mark) return std::nullopt;
    std::vector<Draw> out;
    const auto it = games_.find(game_code);
    if (it == games_.end()) return out;
    if (it->second.unknown_upto > mark) return std::nullopt;
    for (const Save& save : it->second.saves)
        if (save.seq > mark) out.insert(out.end(), save.draws.begin(), save.draws.end());
    return out;
}
