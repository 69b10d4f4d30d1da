#pragma once

// Reads rows of a verification results file back as records, streaming: the
// file is opened at the first call of next(), parsed as CSV (RFC 4180; CR LF,
// LF or CR end a row, a quoted value may hold line breaks), its header names
// the columns, and reading stops at the end of the range. With the run's
// index it seeks close to the first row of the range; the rows it gives are
// the same either way.
//
// A missing file reads as no rows. A file that cannot be opened, is not
// UTF-8 or holds a run length that is no whole number throws
// std::runtime_error from next(). The file is closed when the range or the
// file ends, on an error and when the reader goes.

#include "src/application/history_verify/history_verify_service.h"
#include "src/application/history_verify/verify_results_index.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class VerifyResultsReader {
public:
    // Rows numbered from 0 (the header not counted): `start_idx` up to, not including, `end_idx`.
    VerifyResultsReader(QString path, qint64 start_idx, qint64 end_idx,
                        std::shared_ptr<const VerifyResultsIndex> index = nullptr);
    VerifyResultsReader(const VerifyResultsReader&) = delete;
    VerifyResultsReader& operator=(const VerifyResultsReader&) = delete;

    // The next row of the range; none once the range or the file has ended.
    std::optional<VerifyResult> next();

    // Every row of the range at once.
    std::vector<VerifyResult> read_all();

private:
    enum class State { Unopened, Reading, Done };

    void open();
    void seek_near_start();
    // The next non-blank record; false at the end of the file. Fields are
    // stored only when `fields` is given.
    bool read_record(std::vector<QByteArray>* fields);
    bool fill();
    VerifyResult to_result(const std::vector<QByteArray>& fields) const;
    void finish();

    QString path_;
    qint64 start_;
    qint64 end_;
    std::shared_ptr<const VerifyResultsIndex> index_;

    State state_ = State::Unopened;
    QFile file_;
    QByteArray buffer_;
    qsizetype pos_ = 0;
    bool at_eof_ = false;
    qint64 row_ = 0;  // number of the next record

    // Column of each field of a record, -1 when the header lacks it.
    int period_col_ = -1;
    int numbers_col_ = -1;
    int is_hit_col_ = -1;
    int hit_numbers_col_ = -1;
    int miss_col_ = -1;
    int hit_col_ = -1;
};
