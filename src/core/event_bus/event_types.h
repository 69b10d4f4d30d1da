#pragma once

// 事件类型定义: the records the event bus delivers. Every record is stamped with
// the moment it was made; the required fields of each record are constructor
// parameters, so a record cannot exist without them.

#include "src/core/records/lottery_models.h"
#include "src/core/records/pattern_models.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// 基础事件类
struct Event {
    // Local date and time; read from the application clock when not given.
    QDateTime timestamp;

    explicit Event(std::optional<QDateTime> timestamp = std::nullopt);
    // Polymorphic so the bus can dispatch on a record's most derived type.
    virtual ~Event() = default;
    Event(const Event&) = default;
    Event& operator=(const Event&) = default;
    Event(Event&&) = default;
    Event& operator=(Event&&) = default;
};

// 开奖数据更新事件
struct LotteryDataUpdatedEvent : Event {
    QString game_code;
    QList<LotteryData> data;
    int count = 0;

    // A count of 0 is completed to the number of rows; any other count stays as given.
    LotteryDataUpdatedEvent(QString game_code, QList<LotteryData> data, int count = 0,
                            std::optional<QDateTime> timestamp = std::nullopt);
};

// 形态数据更新事件
struct PatternDataUpdatedEvent : Event {
    QString game_code;
    QString position;
    PositionPatternStats patterns;

    PatternDataUpdatedEvent(QString game_code, QString position, PositionPatternStats patterns,
                            std::optional<QDateTime> timestamp = std::nullopt);
};

// 遗漏提醒事件
struct OmissionAlertEvent : Event {
    QString game_code;
    QString position;
    QString pattern_type;
    QString pattern_value;
    int omission = 0;
    int threshold = 0;

    OmissionAlertEvent(QString game_code, QString position, QString pattern_type, QString pattern_value, int omission,
                       int threshold, std::optional<QDateTime> timestamp = std::nullopt);
};

// 同步完成事件
struct SyncCompletedEvent : Event {
    QString game_code;
    int count = 0;
    bool success = true;

    SyncCompletedEvent(QString game_code, int count, bool success = true,
                       std::optional<QDateTime> timestamp = std::nullopt);
};

// 同步失败事件
struct SyncFailedEvent : Event {
    QString game_code;
    QString error;

    SyncFailedEvent(QString game_code, QString error, std::optional<QDateTime> timestamp = std::nullopt);
};
