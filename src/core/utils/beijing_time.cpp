#include "src/core/utils/beijing_time.h"

#include "src/core/utils/clock.h"

namespace beijing_time {
namespace {
const QString kFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
}  // namespace

QDateTime at(const QDateTime& t) { return t.toOffsetFromUtc(kOffsetSeconds); }

QDateTime now() { return at(app_clock::now()); }

QDate today() { return now().date(); }

QDateTime parse(const QString& text) {
    // Read as fields, not as local time: a Beijing time may fall into a gap of the local zone.
    if (text.size() != 19 || text[10] != u' ') return {};
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(11), QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid()) return {};
    return QDateTime(date, time, Qt::OffsetFromUTC, kOffsetSeconds);
}

QString text(const QDateTime& t) { return at(t).toString(kFormat); }

QString utc_stamp_of_day_start(const QDate& day) {
    return QDateTime(day, QTime(0, 0), Qt::OffsetFromUTC, kOffsetSeconds).toUTC().toString(kFormat);
}

}  // namespace beijing_time
