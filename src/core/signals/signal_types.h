#pragma once

#include <QString>

// The alert payload of omission_alert, built once per alert from the condition
// and its draw: whoever words or records the alert takes the draw from here.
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
    QString open_time;         // that draw's time as stored (Beijing time); empty when unknown

    bool operator==(const OmissionAlertPayload&) const = default;
};

// A fault of a store or folder the program needs (a full disk, a read-only
// folder, a damaged file) that the user must hear of. `key` tells the faults
// apart ("database", "logs" ...); `title` and `message` are shown as they are.
// `kind` is how it reads: a fault that stops saving (Error), one the user
// should look into while the program goes on (Warning), or good news of a
// store (Success: kept items were stored after all; Info), which the user
// interface shows briefly.
struct StorageFault {
    enum class Kind { Info, Success, Warning, Error };

    QString key;
    QString title;
    QString message;
    Kind kind = Kind::Error;
    // For notices told together as one (the holes of several games): this
    // one's subject in a line, and the advice it shares with the others.
    // Empty: the message stands whole.
    QString line;
    QString advice;

    bool operator==(const StorageFault&) const = default;
};
