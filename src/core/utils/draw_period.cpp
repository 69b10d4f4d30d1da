#include "src/core/utils/draw_period.h"

bool is_draw_period(QStringView text) {
    if (text.size() < kMinPeriodDigits || text.size() > kMaxPeriodDigits) return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9') return false;
    return true;
}
