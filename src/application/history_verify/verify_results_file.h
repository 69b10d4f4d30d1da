#pragma once

// The results file of a verification run: a CSV file made exclusively in the
// temporary folder as "history_verify_" + a unique part + ".csv", UTF-8 without
// byte-order mark, CR LF after every line, a header of the six record fields
// and one line per verified draw. It holds the user's bets: unless the run
// keeps it, it is removed when this object goes (a failed or cancelled run
// leaves nothing behind).

#include "src/application/history_verify/history_verify_service.h"
#include "src/application/history_verify/verify_results_index.h"

#include <QByteArray>
#include <QTemporaryFile>

#include <vector>

class VerifyResultsFile {
public:
    static const QByteArray HEADER;

    // The line of one record, CR LF included; a field holding a comma, a
    // double quote or a line break is quoted, its quotes doubled.
    static void append_line(QByteArray& out, const VerifyResult& row);

    // The lines of a batch of rows, ready to append, with the starts of the
    // rows the index keeps; `first_row` is the number of rows already written.
    struct EncodedRows {
        QByteArray lines;
        std::vector<qsizetype> indexed_starts;  // offsets within `lines`
        qint64 rows = 0;
    };
    static EncodedRows encode(const std::vector<VerifyResult>& rows, qint64 first_row);

    // Creates the file and writes the header; throws std::runtime_error when either fails.
    void create();
    // Appends the rows and notes them in the index; throws std::runtime_error when writing fails.
    void write(const EncodedRows& rows);
    // Closes the file and keeps it; returns its full path. Throws when the
    // last lines cannot be written.
    QString keep();
    // The offsets of the rows written so far (the file size once kept).
    const VerifyResultsIndex& index() const { return index_; }

private:
    void write_bytes(const QByteArray& bytes);

    QTemporaryFile file_;
    qint64 written_ = 0;
    VerifyResultsIndex index_;
};
