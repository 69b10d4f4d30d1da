#pragma once

// An alert's records in the store: its row in the alert history and, when it
// reached the condition's maximum omission, its hit record. Records wait in
// the monitor until the store takes them; those still waiting when the
// program stops are kept in a side file beside the database (or, when that
// folder takes no file, in the user's application data folder) until the next
// start writes them.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// What an alert's records keep of the condition, taken when it alerts.
struct AlertSnapshot {
    std::optional<qint64> condition_id;
    QString game_code;
    QString position;
    QString pattern_type;
    QString pattern_value;
    int current_omission = 0;
    int effective_threshold = 0;
    QString latest_period;
    QString last_processed_period;
    QString last_hit_period;
    QString open_time;  // the alerting draw's time (Beijing time), the hit's time; empty when unknown
};

// An alert's records still to be written.
struct AlertRecord {
    QString game_code;
    AlertSnapshot snapshot;
    int threshold = 0;
    bool max_hit = false;  // its maximum-omission hit record
    bool history = false;  // its alert row
    // A write of it was tried and may have reached the store: it is written
    // only where the store lacks it.
    bool retried = false;
};

// The period an alert's records belong to: its row's period.
QString alert_period(const AlertSnapshot& s);

// Where the side file of the database `db_path` may be, in the order tried:
// beside it, then in `spare_folder` (empty: the user's application data
// folder) under a name of that database's own.
QStringList unwritten_alert_record_files(const QString& db_path, const QString& spare_folder);

// Writes the records to the first of `files` that takes them (whole or not at
// all) and returns that path; when none does (no folder takes a new file),
// into the room reserved beside one of them (side_file::reserve) that holds
// nothing or only records of `taken_in`. Empty when nothing took them, with
// `error` saying why. A damaged side file found at a path is set aside first,
// never overwritten; a file there that cannot be read is left for the next
// start.
QString keep_unwritten_alert_records(const std::vector<AlertRecord>& records, const QString& db_path,
                                     const QStringList& files, QString& error, const QStringList& taken_in = {});

// The records of one side file, each marked as tried: all of a sound file; of
// a damaged one (cut short, overwritten, too big, not such a file) those that
// can still be read, with `damage` saying what is wrong. None, with `error`
// set, for a file that cannot be opened.
struct KeptAlertRecords {
    std::vector<AlertRecord> records;
    QString damage;  // empty for a sound file
};
std::optional<KeptAlertRecords> read_unwritten_alert_records(const QString& file, QString& error);
