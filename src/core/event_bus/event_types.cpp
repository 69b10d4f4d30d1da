/*
 * Builds the event records by moving the caller's strings and lists into the members. Each derived
 * constructor hands its optional timestamp to Event, which settles the time before the other
 * fields are set.
 */
#include "src/core/event_bus/event_types.h"

#include "src/core/utils/clock.h"

#include <utility>

// Inside the initializer the name means the parameter, not the member; the clock is read only when
// no time was given.
Event::Event(std::optional<QDateTime> timestamp) : timestamp(timestamp ? std::move(*timestamp) : app_clock::now()) {}

LotteryDataUpdatedEvent::LotteryDataUpdatedEvent(QString game_code, QList<LotteryData> data, int count,
                                                 std::optional<QDateTime> timestamp)
    : Event(std::move(timestamp)), game_code(std::move(game_code)), data(std::move(data)), count(count) {
    // The parameters hide the members and data has been moved from, so this-> is needed: three
    // rows with count 0 give 3, while count 5 stays 5.
    if (this->count == 0) this->count = static_cast<int>(this->data.size());
}

PatternDataUpdatedEvent::PatternDataUpdatedEvent(QString game_code, QString position, PositionPatternStats patterns,
                                                 std::optional<QDateTime> timestamp)
    : Event(std::move(timestamp)),
      game_code(std::move(game_code)),
      position(std::move(position)),
      patterns(std::move(patterns)) {}

OmissionAlertEvent::OmissionAlertEvent(QString game_code, QString position, QString pattern_type, QString pattern_value,
                                       int omission, int threshold, std::optional<QDateTime> timestamp)
    : Event(std::move(timestamp)),
      game_code(std::move(game_code)),
      position(std::move(position)),
      pattern_type(std::move(pattern_type)),
      pattern_value(std::move(pattern_value)),
      omission(omission),
      threshold(threshold) {}

SyncCompletedEvent::SyncCompletedEvent(QString game_code, int count, bool success, std::optional<QDateTime> timestamp)
    : Event(std::move(timestamp)), game_code(std::move(game_code)), count(count), success(success) {}

SyncFailedEvent::SyncFailedEvent(QString game_code, QString error, std::optional<QDateTime> timestamp)
    : Event(std::move(timestamp)), game_code(std::move(game_code)), error(std::move(error)) {}
