/*
 * Checks reading of verification results from CSV, by half-open row range, with and without the
 * index built while writing. One group of tests writes a file in batches through VerifyResultsFile
 * and compares ranges with the rows that went in; the others write raw text to pin down field
 * parsing, column lookup, empty input and errors. The index may only speed up a read: the rows
 * must be the same without it, and it must be ignored once the file has changed.
 */
#include "src/application/history_verify/verify_results_reader.h"
#include "src/application/history_verify/verify_results_file.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

std::vector<VerifyResult> read(const QString& path, qint64 start, qint64 end,
                               std::shared_ptr<const VerifyResultsIndex> index = nullptr) {
    return VerifyResultsReader(path, start, end, std::move(index)).read_all();
}

std::vector<VerifyResult> make_rows(int count) {
    std::vector<VerifyResult> rows;
    int miss = 0, hit = 0;
    // Row 3 and each seventh row after it is a hit. The two streaks reset each other: rows 0 to 3
    // have misses 1, 2, 3, 0, and row 3 has one hit in a row. The numbers contain commas, so they
    // cannot be written to CSV unquoted.
    for (int i = 0; i < count; ++i) {
        const bool is_hit = i % 7 == 3;
        miss = is_hit ? 0 : miss + 1;
        hit = is_hit ? hit + 1 : 0;
        rows.emplace_back(QString::number(202501050001LL + i), QStringLiteral("%1,%2,3,4,5").arg(i % 10).arg(i % 3),
                          is_hit, is_hit ? QStringList{QStringLiteral("345")} : QStringList{}, miss, hit);
    }
    return rows;
}

class ResultsFileTest : public ::testing::Test {
protected:
    // A results file written as a run writes it, in batches of `batch`.
    QString write_run(const std::vector<VerifyResult>& rows, size_t batch, VerifyResultsIndex& index) {
        VerifyResultsFile file;
        file.create();
        for (size_t at = 0; at < rows.size(); at += batch) {
            const std::vector<VerifyResult> part(rows.begin() + static_cast<long>(at),
                                                 rows.begin() + static_cast<long>(std::min(rows.size(), at + batch)));
            file.write(VerifyResultsFile::encode(part, static_cast<qint64>(at)));
        }
        const QString path = file.keep();
        index = file.index();
        return path;
    }
    QString write(const QByteArray& content) {
        const QString path = dir.filePath(QStringLiteral("results.csv"));
        test::write_file(path, content);
        return path;
    }

    test::ScopedTempFolder temp;
    QTemporaryDir dir;
};

TEST_F(ResultsFileTest, AnyRangeReadsTheSameRowsWithOrWithoutTheIndex) {
    const std::vector<VerifyResult> rows = make_rows(3000);
    VerifyResultsIndex built;
    const QString path = write_run(rows, 1000, built);
    const auto index = std::make_shared<const VerifyResultsIndex>(built);
    // Rows 255 and 256 lie on either side of an index entry, as offsets[1] points at row 256. The
    // remaining pairs cover a range running past the end, a reversed one, an empty one, one
    // starting at the end and the whole file.
    const std::pair<qint64, qint64> ranges[] = {{0, 50},      {50, 100},   {255, 256}, {256, 306},   {2950, 3000},
                                                {2990, 3100}, {1000, 999}, {5, 5},     {3000, 3050}, {0, 3000}};
    for (const auto& [start, end] : ranges) {
        std::vector<VerifyResult> expected;
        for (qint64 i = start; i < std::min<qint64>(end, 3000); ++i) expected.push_back(rows[static_cast<size_t>(i)]);
        EXPECT_EQ(read(path, start, end), expected) << start << "-" << end;
        EXPECT_EQ(read(path, start, end, index), expected) << start << "-" << end << " with the index";
    }

    // The index belongs to the file as written: a changed file is read from the top.
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const QByteArray content = file.readAll();
        file.seek(0);
        // Keeps the header and drops rows 0 to 255, then trims the old tail. Row 0 is now the
        // former row 256, and row 300 the former row 556; a seek by the old offsets would return
        // other rows.
        file.write(content.mid(0, content.indexOf('\n') + 1) + content.mid(built.offsets[1]));
        file.resize(file.pos());
    }
    EXPECT_EQ(read(path, 0, 1, index), (std::vector<VerifyResult>{rows[256]}));
    EXPECT_EQ(read(path, 300, 301, index), (std::vector<VerifyResult>{rows[556]}));
    // The written file outlives its VerifyResultsFile and lies with the caller, so the test
    // removes it.
    QFile::remove(path);
}

TEST_F(ResultsFileTest, FieldsAreReadAsTheRunWroteThem) {
    const QString path = write(
        "period,numbers,is_hit,hit_numbers,consecutive_miss,consecutive_hit\r\n"
        "1,\"1,2,3,4,5\",1,345,0,3\r\n"
        "2,12345, true ,\"123,,456\",, \r\n"
        "\r\n"
        "3,\"a\r\nb\",中奖,,2,0\n"
        "4,x,TRUE,,\" 7 \",0\r\n"
        "5,x,False,,1,0\r\n"
        "6,x,0,,1,0");
    const std::vector<VerifyResult> got = read(path, 0, 100);
    ASSERT_EQ(got.size(), 6u) << "a blank line is no row";
    EXPECT_EQ(got[0], VerifyResult(q("1"), q("1,2,3,4,5"), true, {q("345")}, 0, 3));
    // Spaces around true are ignored, the empty piece in "123,,456" is dropped, and blank counters
    // read as 0.
    EXPECT_EQ(got[1], VerifyResult(q("2"), q("12345"), true, {q("123"), q("456")}, 0, 0));
    EXPECT_EQ(got[2], VerifyResult(q("3"), q("a\r\nb"), true, {}, 2, 0)) << "a quoted value keeps its line break";
    // The test for a hit is case-sensitive: true, 1 and 中奖 count, TRUE does not.
    EXPECT_FALSE(got[3].is_hit);
    EXPECT_EQ(got[3].consecutive_miss, 7);
    EXPECT_FALSE(got[4].is_hit);
    EXPECT_FALSE(got[5].is_hit);
    EXPECT_EQ(got[5].period, q("6")) << "the last row needs no line end";
}

TEST_F(ResultsFileTest, ColumnsAreFoundByTheirNames) {
    const QString path = write("consecutive_hit,period,extra\r\n4,20250105001,z\r\n");
    // Columns may come in any order; unknown ones are skipped and absent ones leave their default
    // values.
    EXPECT_EQ(read(path, 0, 10), (std::vector<VerifyResult>{VerifyResult(q("20250105001"), {}, false, {}, 0, 4)}));
}

TEST_F(ResultsFileTest, NothingToReadIsNoRows) {
    EXPECT_TRUE(read(dir.filePath("gone.csv"), 0, 10).empty());
    EXPECT_TRUE(read(QString(), 0, 10).empty());
    EXPECT_TRUE(read(write(""), 0, 10).empty());
    EXPECT_TRUE(read(write("period,numbers\r\n"), 0, 10).empty());
}

TEST_F(ResultsFileTest, UnreadableContentRaises) {
    // In turn: a counter that is no number, one too large for a 32-bit int, a quote left open, and
    // bytes that are not valid UTF-8.
    const char* bad[] = {
        "period,consecutive_miss\r\n1,x\r\n",
        "period,consecutive_hit\r\n1,99999999999\r\n",
        "period,numbers\r\n1,\"unterminated\r\n",
        "period,numbers\r\n\xff\xfe,1\r\n",
    };
    for (const char* content : bad) {
        VerifyResultsReader reader(write(content), 0, 10);
        EXPECT_THROW(reader.next(), std::runtime_error) << content;
        // After the error the reader reports the end of the rows and does not throw again.
        EXPECT_FALSE(reader.next().has_value()) << "the reader has closed its file";
    }
}

}  // namespace
