#pragma once

// The draw record shared by every component, and the one routine that turns
// a draw's numbers into integers.

#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

struct LotteryData {
    QString game_code;
    QString period;
    QString numbers;
    QString open_time;
    std::optional<qint64> id;
    std::optional<QString> created_at;

    bool operator==(const LotteryData&) const = default;
};
