#pragma once

// Draw times are Beijing time (UTC+8, no daylight saving) and are stored as
// zone-less text. Whatever zone the machine runs in, a draw's day, the
// distance between a draw and the local clock, and the range starts compared
// with stored draw times go through here, so they compare instants.

#include <QDate>
#include <QDateTime>
#include <QString>

namespace beijing_time {

inline constexpr int kOffsetSeconds = 8 * 3600;

// The instant `t` on Beijing's clock.
QDateTime at(const QDateTime& t);
// Now (the program clock) on Beijing's clock.
QDateTime now();
// The draws' calendar date now.
QDate today();
// A stored draw time "yyyy-MM-dd HH:mm:ss" read as Beijing time; invalid when it does not read.
QDateTime parse(const QString& text);
// The instant `t` as a stored draw time, "yyyy-MM-dd HH:mm:ss" in Beijing time.
QString text(const QDateTime& t);
// The database's UTC stamp ("yyyy-MM-dd HH:mm:ss") of midnight starting the Beijing date `day`.
QString utc_stamp_of_day_start(const QDate& day);

}  // namespace beijing_time
