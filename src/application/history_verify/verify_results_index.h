#pragma once

// Where the rows of a verification results file start: the byte offset of
// every kStride-th row, noted while the rows are written. A reader seeks next
// to any row with it instead of reading the file from the top; a file whose
// size is not the one noted here is read from the top, so a changed file
// reads the same either way.

#include <QtGlobal>

#include <vector>

struct VerifyResultsIndex {
    static constexpr qint64 kStride = 256;

    std::vector<qint64> offsets;  // offsets[k]: first byte of row k * kStride (rows counted from 0)
    qint64 rows = 0;
    qint64 file_size = 0;  // of the finished file

    bool operator==(const VerifyResultsIndex&) const = default;
};
