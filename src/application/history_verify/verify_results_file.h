#pragma once

// The results file of a verification run: a CSV file made exclusively in the
// temporary folder as "history_verify_" + a unique part + ".csv", UTF-8 without
// byte-order mark, CR LF after every line, a header of the six record fields
// and one line per verified draw. It holds the user's bets: unless the run
// keeps it, it is removed when this object goes (a failed or cancelled run
// leaves nothing behind).

#include "src/application/history_verify/history_verify_service.h"

#include <QByteArray>
#include <QTemporaryFile>

class VerifyResultsFile {
public:
    static const QByteArray HEADER;

    // The line of one record, CR LF included; a field holding a comma, a
    // double quote or a line break is quoted, its quotes doubled.
    static void append_line(QByteArray& out, const VerifyResult& row);
    // The same from the fields (the hit numbers already joined with ",").
    static void append_line(QByteArray& out, QStringView period, QStringView numbers, bool is_hit,
                            QStringView hit_numbers, int consecutive_miss, int consecutive_hit);

    // Creates the file and writes the header; throws std::runtime_error when either fails.
    void create();
    // Appends whole lines; throws std::runtime_error when writing fails.
    void write(const QByteArray& lines);
    // Closes the file and keeps it; returns its full path. Throws when the
    // last lines cannot be written.
    QString keep();

private:
    QTemporaryFile file_;
};
