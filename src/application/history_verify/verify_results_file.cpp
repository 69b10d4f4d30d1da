/*
 * Writes the rows of a verification run as CSV into a temporary file. create() opens the file and
 * writes the header, write() appends lines built beforehand by append_line, and keep() flushes,
 * closes and hands the file over; the calls have to come in that order. append_line touches only
 * the array it is given, so lines can be built on another thread. Until keep() succeeds the file
 * stays bound to its object and is deleted with it.
 */
#include "src/application/history_verify/verify_results_file.h"

#include <QDir>
#include <QFileInfo>

#include <charconv>
#include <stdexcept>

namespace {

// One CSV field in UTF-8, quoted when it has to be. ASCII texts (periods,
// draw numbers, bets: nearly every field) are copied without an encoding pass.
void append_field(QByteArray& out, QStringView field) {
    // One pass settles both questions: whether the text needs encoding and whether it needs
    // quotes.
    bool ascii = true;
    bool quote = false;
    for (QChar c : field) {
        const char16_t u = c.unicode();
        if (u >= 0x80)
            ascii = false;
        else if (u == u',' || u == u'"' || u == u'\n' || u == u'\r')
            quote = true;
    }
    if (!ascii) {
        QByteArray utf8 = field.toUtf8();
        // Replacing bytes after encoding is sound, because no byte of a multi-byte UTF-8 character
        // equals an ASCII quote.
        if (quote) utf8.replace("\"", "\"\"");
        if (quote) out.append('"');
        out.append(utf8);
        if (quote) out.append('"');
        return;
    }
    const qsizetype start = out.size();
    // Room for the worst case, a field of quotes only: each is doubled and two enclose the field,
    // so a single quote character takes 4 bytes. The unused rest is cut off at the end.
    out.resize(start + 2 * field.size() + 2);
    char* p = out.data() + start;
    if (quote) *p++ = '"';
    for (QChar c : field) {
        const char a = static_cast<char>(c.unicode());
        if (a == '"') *p++ = '"';
        *p++ = a;
    }
    if (quote) *p++ = '"';
    out.truncate(p - out.constData());
}

void append_int(QByteArray& out, int value) {
    // The longest int, "-2147483648", takes 11 characters, so the conversion cannot run out of
    // room.
    char buf[16];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out.append(buf, end - buf);
}

// An ASCII field written at `p` (quoted when it has to be), at most
// 2 * size + 2 bytes; the new end, or nullptr when the field is not ASCII.
char* put_ascii_field(char* p, QStringView field) {
    // The whole field is checked before the first byte is written, so a nullptr means that nothing
    // of this field reached the buffer.
    bool quote = false;
    for (QChar c : field) {
        const char16_t u = c.unicode();
        if (u >= 0x80) return nullptr;
        if (u == u',' || u == u'"' || u == u'\n' || u == u'\r') quote = true;
    }
    if (quote) *p++ = '"';
    for (QChar c : field) {
        const char a = static_cast<char>(c.unicode());
        if (a == '"') *p++ = '"';
        *p++ = a;
    }
    if (quote) *p++ = '"';
    return p;
}

// The caller must provide 11 bytes from `p` on; no terminator is written.
char* put_int(char* p, int value) { return std::to_chars(p, p + 11, value).ptr; }

}  // namespace

// The names have to follow the order in which append_line writes the fields, since the header is
// what ties a column to its meaning.
const QByteArray VerifyResultsFile::HEADER = "period,numbers,is_hit,hit_numbers,consecutive_miss,consecutive_hit\r\n";

void VerifyResultsFile::append_line(QByteArray& out, QStringView period, QStringView numbers, bool is_hit,
                                    QStringView hit_numbers, int consecutive_miss, int consecutive_hit) {
    // One line is a few dozen ASCII bytes: written in place, without a call per field.
    const qsizetype start = out.size();
    out.resize(start + 2 * (period.size() + numbers.size() + hit_numbers.size()) + 6 + 5 + 2 * 11 + 2);
    char* p = out.data() + start;
    // Any field that is not ASCII turns `p` into nullptr and drops out of the nested blocks. What
    // was written up to then is discarded by cutting `out` back to `start`.
    if ((p = put_ascii_field(p, period))) {
        *p++ = ',';
        if ((p = put_ascii_field(p, numbers))) {
            *p++ = ',';
            *p++ = is_hit ? '1' : '0';
            *p++ = ',';
            if ((p = put_ascii_field(p, hit_numbers))) {
                *p++ = ',';
                p = put_int(p, consecutive_miss);
                *p++ = ',';
                p = put_int(p, consecutive_hit);
                *p++ = '\r';
                *p++ = '\n';
                // Cuts off the room that was reserved but not used, so the next line begins right
                // after this line feed.
                out.truncate(p - out.constData());
                return;
            }
        }
    }
    // Some field is not ASCII: encoded field by field.
    out.truncate(start);
    append_field(out, period);
    out.append(',');
    append_field(out, numbers);
    out.append(is_hit ? ",1," : ",0,");
    append_field(out, hit_numbers);
    out.append(',');
    append_int(out, consecutive_miss);
    out.append(',');
    append_int(out, consecutive_hit);
    out.append("\r\n");
}

void VerifyResultsFile::append_line(QByteArray& out, const VerifyResult& row) {
    // Several hits such as "12" and "34" become "12,34", which is then quoted because of its comma
    // and stays one field.
    const QString hits = row.hit_numbers.join(u',');
    append_line(out, row.period, row.numbers, row.is_hit, hits, row.consecutive_miss, row.consecutive_hit);
}

void VerifyResultsFile::create() {
    file_.setFileTemplate(QDir(QDir::tempPath()).filePath(QStringLiteral("history_verify_XXXXXX.csv")));
    if (!file_.open()) throw std::runtime_error("无法创建结果文件: " + file_.errorString().toStdString());
    write(HEADER);
}

void VerifyResultsFile::write(const QByteArray& lines) {
    // A partial write counts as a failure too. The file is buffered, so a full disk may show up
    // only at the flush in keep().
    if (file_.write(lines) != lines.size())
        throw std::runtime_error("写入结果文件失败: " + file_.errorString().toStdString());
}

QString VerifyResultsFile::keep() {
    // Flushed separately so that a failure of the last write is reported while the file can still
    // be removed.
    if (!file_.flush()) throw std::runtime_error("写入结果文件失败: " + file_.errorString().toStdString());
    const QString path = QFileInfo(file_.fileName()).absoluteFilePath();
    file_.close();
    // Switched off last: if the flush throws, automatic removal is still on and the incomplete
    // file goes with the object.
    file_.setAutoRemove(false);
    return path;
}
