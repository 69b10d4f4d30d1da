#include "src/application/history_verify/verify_results_file.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace {

// One CSV field in UTF-8, quoted when it has to be; ASCII texts (periods,
// draw numbers, bets) are copied without an encoding pass.
void append_field(QByteArray& out, QStringView field) {
    bool ascii = true;
    bool quote = false;
    for (QChar c : field) {
        const char16_t u = c.unicode();
        if (u >= 0x80)
            ascii = false;
        else if (u == u',' || u == u'"' || u == u'\n' || u == u'\r')
            quote = true;
    }
    if (quote) out.append('"');
    if (ascii) {
        for (QChar c : field) {
            const char a = static_cast<char>(c.unicode());
            if (a == '"') out.append('"');
            out.append(a);
        }
    } else {
        QByteArray utf8 = field.toUtf8();
        if (quote) utf8.replace("\"", "\"\"");
        out.append(utf8);
    }
    if (quote) out.append('"');
}

}  // namespace

const QByteArray VerifyResultsFile::HEADER = "period,numbers,is_hit,hit_numbers,consecutive_miss,consecutive_hit\r\n";

void VerifyResultsFile::append_line(QByteArray& out, const VerifyResult& row) {
    append_field(out, row.period);
    out.append(',');
    append_field(out, row.numbers);
    out.append(row.is_hit ? ",1," : ",0,");
    append_field(out, row.hit_numbers.size() == 1 ? row.hit_numbers.front() : row.hit_numbers.join(u','));
    out.append(',');
    out.append(QByteArray::number(row.consecutive_miss));
    out.append(',');
    out.append(QByteArray::number(row.consecutive_hit));
    out.append("\r\n");
}

VerifyResultsFile::EncodedRows VerifyResultsFile::encode(const std::vector<VerifyResult>& rows, qint64 first_row) {
    EncodedRows out;
    out.lines.reserve(static_cast<qsizetype>(rows.size()) * 48);
    out.rows = static_cast<qint64>(rows.size());
    // The first kept row at or after first_row.
    qint64 next_kept =
        (first_row + VerifyResultsIndex::kStride - 1) / VerifyResultsIndex::kStride * VerifyResultsIndex::kStride;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (first_row + static_cast<qint64>(i) == next_kept) {
            out.indexed_starts.push_back(out.lines.size());
            next_kept += VerifyResultsIndex::kStride;
        }
        append_line(out.lines, rows[i]);
    }
    return out;
}

void VerifyResultsFile::create() {
    file_.setFileTemplate(QDir(QDir::tempPath()).filePath(QStringLiteral("history_verify_XXXXXX.csv")));
    if (!file_.open()) throw std::runtime_error("无法创建结果文件: " + file_.errorString().toStdString());
    write_bytes(HEADER);
}

void VerifyResultsFile::write(const EncodedRows& rows) {
    const qint64 start = written_;
    write_bytes(rows.lines);
    for (qsizetype at : rows.indexed_starts) index_.offsets.push_back(start + at);
    index_.rows += rows.rows;
}

void VerifyResultsFile::write_bytes(const QByteArray& bytes) {
    if (file_.write(bytes) != bytes.size())
        throw std::runtime_error("写入结果文件失败: " + file_.errorString().toStdString());
    written_ += bytes.size();
}

QString VerifyResultsFile::keep() {
    if (!file_.flush()) throw std::runtime_error("写入结果文件失败: " + file_.errorString().toStdString());
    const QString path = QFileInfo(file_.fileName()).absoluteFilePath();
    file_.close();
    file_.setAutoRemove(false);
    index_.file_size = written_;
    return path;
}
