#pragma once

// 通知历史条目: the one record of the notification history, held in memory,
// in the pending queue and in the history table alike, with the conversions
// the whole history uses.

#include "src/core/signals/signal_types.h"

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <optional>

struct NotificationHistoryItem {
    QString game_code;
    QString position;
    QString pattern_type;
    QString pattern_value;
    int omission = 0;
    int threshold = 0;
    int max_omission = 0;
    QString last_draw_number;
    QString message;
    QString timestamp;  // local time of recording, ISO text without zone

    bool operator==(const NotificationHistoryItem&) const = default;
};

// The ten keys, in column order.
inline constexpr const char* kHistoryItemKeys[] = {"game_code", "position",  "pattern_type", "pattern_value",
                                                   "omission",  "threshold", "max_omission", "last_draw_number",
                                                   "message",   "timestamp"};

// The longest message the history keeps, in characters: a longer one (a
// hand-made template, a damaged older file) is cut and ends with "…", so no
// reader of the history ever lays out megabytes of text.
inline constexpr qsizetype kMaxHistoryMessageChars = 2000;
// The same for the game code, position, pattern, draw numbers and time stamp.
inline constexpr qsizetype kMaxHistoryFieldChars = 200;
// `text` when it is at most `max_chars` long, else its start and "…" in
// `max_chars` characters (a surrogate pair is never split).
QString bounded_history_text(const QString& text, qsizetype max_chars);

// An alert and its message as a history item stamped with the time of
// recording (the payload's own timestamp is not used).
NotificationHistoryItem build_history_item(const OmissionAlertPayload& payload, const QString& message);
NotificationHistoryItem build_history_item(const OmissionAlertPayload& payload, const QString& message,
                                           const QDateTime& recorded_at);
// Any mapping as a history item: other keys dropped, texts as Python's str()
// writes them (and bounded as above), counts through safe_int, a missing or
// empty timestamp replaced by the time now.
NotificationHistoryItem normalize_history_item(const QVariantMap& source);

// int(): integers stay, reals are cut toward zero, a text holding one signed
// whole number (blanks around allowed) gives it; anything else `fallback`.
int safe_int(const QVariant& value, int fallback = 0);
// str() of a value: "None" for null, "True"/"False", decimal numbers.
QString history_text(const QVariant& value);

// Reads an ISO 8601 date or date-time (one separator character, hours with
// optional minutes, seconds and fraction, optional "Z" or offset) as a local
// time; an offset is converted to local time. Null for an empty text or what
// does not read.
std::optional<QDateTime> parse_timestamp(const QString& value);
// The sort key of a time stamp: microseconds since the epoch, and the
// earliest key for one that does not read.
inline constexpr std::int64_t kUnreadableTimeKey = INT64_MIN;
std::int64_t timestamp_key(const QString& value);
std::int64_t time_key(const QDateTime& local_time, int extra_microseconds = 0);
// The local wall-clock time `seconds` earlier (naive arithmetic: no DST shift).
QDateTime minus_wall_seconds(const QDateTime& local_time, std::int64_t seconds);

// The local time as the history writes it: YYYY-MM-DDTHH:MM:SS, then six
// digits of microseconds unless they are zero.
QString format_history_time(const QDateTime& local_time);
