#pragma once

// The draws this process saved to each game lately. A reader that read a
// game's draws after taking a mark learns from `since` what was stored after
// it, without reading the store again. Anything but a save (a delete, a failed
// write, a save too large to keep) ends what can be known from before it.
// Touched on the event loop only.

#include <QHashFunctions>  // std::hash<QString>
#include <QString>

#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

class RecentDrawSaves {
public:
    struct Draw {
        QString period;
        QString numbers;
    };

    // Saves kept per game, and draws kept per save (a larger save is not listed).
    static constexpr size_t kMaxSaves = 16;
    static constexpr size_t kMaxDraws = 256;

    // The writes recorded so far. Take it before the read it stands for: a
    // write is recorded only once it is committed.
    quint64 mark() const { return last_; }
    // A committed save of these draws of the game.
    void saved(const QString& game_code, std::vector<Draw> draws);
    // A write whose rows are not listed: a delete, or a write that failed.
    // No game: every game.
    void unknown_write(const std::optional<QString>& game_code);
    // The draws saved to the game after `mark`, oldest save first, or nothing
    // when some write after it cannot be listed.
    std::optional<std::vector<Draw>> since(const QString& game_code, quint64 mark) const;

private:
    struct Save {
        quint64 seq = 0;
        std::vector<Draw> draws;
    };
    struct Game {
        std::deque<Save> saves;
        quint64 unknown_upto = 0;  // writes up to this one cannot be listed
    };
    std::unordered_map<QString, Game> games_;
    quint64 last_ = 1;  // a mark of 0 stands for nothing read
    quint64 all_unknown_upto_ = 0;
};
