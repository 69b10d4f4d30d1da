#pragma once

#include <QString>

// The alert payload of omission_alert, built once per alert.
struct OmissionAlertPayload {
    QString game_code;
    QString position;
    QString pattern_type;
    QString pattern_value;
    int omission = 0;
    int threshold = 0;
    int max_omission = 0;
    QString last_draw_number;  // empty when the condition holds none
    QString timestamp;         // local ISO time, microseconds unless zero
    QString period;            // the draw that raised the alert; empty when unknown

    bool operator==(const OmissionAlertPayload&) const = default;
};
