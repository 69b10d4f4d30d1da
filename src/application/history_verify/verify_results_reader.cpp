/*
 * Reads a range of rows back from a verification results file, one record at a time. The first
 * next() opens the file, takes the column positions from the header and, if a matching index is
 * given, jumps close to the first wanted row; the rows still before it are parsed and dropped.
 * read_record splits the bytes that fill() supplies in chunks, and to_result decodes the fields.
 * Reaching the end of the range or of the file, or any error, closes the file, after which next()
 * returns nothing.
 */
#include "src/application/history_verify/verify_results_reader.h"

#include "src/core/utils/py_compat.h"

#include <QStringDecoder>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace {

constexpr qsizetype kChunk = 64 * 1024;

// Applied to single fields after the split. Splitting raw bytes is sound because commas, quotes
// and line ends never occur inside a multi-byte UTF-8 character. Invalid bytes raise an error
// instead of being replaced.
QString decode(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) throw std::runtime_error("结果文件不是有效的 UTF-8 文本");
    return text;
}

// A run length as a whole decimal number (blanks around it, a sign and
// digits of any script allowed); empty gives 0.
int read_count(const QString& text) {
    // " +12 " gives 12 and "-3" gives -3, while a sign alone or any character that is not a
    // decimal digit throws.
    QStringView v = py_strip(text);
    if (v.isEmpty()) return 0;
    bool negative = false;
    if (v.front() == u'+' || v.front() == u'-') {
        negative = v.front() == u'-';
        v = v.mid(1);
    }
    if (v.isEmpty()) throw std::runtime_error("无法读取为整数: " + text.toStdString());
    long long value = 0;
    for (qsizetype i = 0; i < v.size();) {
        const int d = py_decimal_digit(next_code_point(v, i));
        if (d < 0) throw std::runtime_error("无法读取为整数: " + text.toStdString());
        value = value * 10 + d;
        // Checked after each digit, so `value` is at most INT_MAX before the next multiplication
        // and cannot overflow. "2147483648" throws, with a minus sign as well.
        if (value > INT_MAX) throw std::runtime_error("整数超出范围: " + text.toStdString());
    }
    return static_cast<int>(negative ? -value : value);
}

// Searched from the back, so the last of several equal names wins. -1 marks a missing column,
// which to_result reads as empty text.
int last_column(const std::vector<QString>& header, const char* name) {
    for (int i = static_cast<int>(header.size()) - 1; i >= 0; --i)
        if (header[static_cast<size_t>(i)] == QLatin1String(name)) return i;
    return -1;
}

}  // namespace

// Nothing is opened here; a bad path shows only at the first next(). Rows count from 0 without the
// header and `end_idx` is excluded: 50 and 100 give rows 50 to 99.
VerifyResultsReader::VerifyResultsReader(QString path, qint64 start_idx, qint64 end_idx,
                                         std::shared_ptr<const VerifyResultsIndex> index)
    : path_(std::move(path)), start_(std::max<qint64>(start_idx, 0)), end_(end_idx), index_(std::move(index)) {}

std::optional<VerifyResult> VerifyResultsReader::next() {
    if (state_ == State::Unopened) open();
    if (state_ == State::Done) return std::nullopt;
    try {
        // Rows before the range are parsed, because a quoted field may contain line breaks, but
        // their fields are not stored.
        while (row_ < start_) {
            if (!read_record(nullptr)) {
                finish();
                return std::nullopt;
            }
            ++row_;
        }
        // Closes the file as soon as the range is used up, without waiting for the reader to be
        // destroyed.
        if (row_ >= end_) {
            finish();
            return std::nullopt;
        }
        std::vector<QByteArray> fields;
        if (!read_record(&fields)) {
            finish();
            return std::nullopt;
        }
        ++row_;
        return to_result(fields);
    } catch (...) {
        // Once closed, the reader stays done: the error is raised once and a later call returns
        // nothing.
        finish();
        throw;
    }
}

// Continues from the current position, so rows already taken with next() are not repeated.
std::vector<VerifyResult> VerifyResultsReader::read_all() {
    std::vector<VerifyResult> out;
    while (std::optional<VerifyResult> row = next()) out.push_back(std::move(*row));
    return out;
}

void VerifyResultsReader::open() {
    // Set before anything can return or throw, so a missing file, an empty range or a failed open
    // is not tried again.
    state_ = State::Done;
    if (path_.isEmpty() || end_ <= start_ || !QFile::exists(path_)) return;
    file_.setFileName(path_);
    if (!file_.open(QIODevice::ReadOnly))
        throw std::runtime_error("无法打开结果文件: " + path_.toStdString() + ": " + file_.errorString().toStdString());
    state_ = State::Reading;
    try {
        std::vector<QByteArray> raw;
        // Reads the header, which is not counted in row_; an empty file ends here without rows.
        if (!read_record(&raw)) {
            finish();
            return;
        }
        std::vector<QString> header;
        header.reserve(raw.size());
        for (const QByteArray& name : raw) header.push_back(decode(name));
        period_col_ = last_column(header, "period");
        numbers_col_ = last_column(header, "numbers");
        is_hit_col_ = last_column(header, "is_hit");
        hit_numbers_col_ = last_column(header, "hit_numbers");
        miss_col_ = last_column(header, "consecutive_miss");
        hit_col_ = last_column(header, "consecutive_hit");
        // Comes after the header was read, because the column positions are found only at the top
        // of the file.
        seek_near_start();
    } catch (...) {
        finish();
        throw;
    }
}

void VerifyResultsReader::seek_near_start() {
    // Below the first stride there is no noted offset closer than the start of the rows.
    if (!index_ || start_ < VerifyResultsIndex::kStride || index_->offsets.empty()) return;
    // Only the file the index was made for: anything else is read from the top.
    if (index_->file_size != file_.size() || start_ >= index_->rows) return;
    // Picks the last noted row at or before the start: for start 1000, k is 3 and reading resumes
    // at row 768, leaving 232 rows to skip. The cap keeps k inside a shorter offset list.
    const qint64 k =
        std::min<qint64>(start_ / VerifyResultsIndex::kStride, static_cast<qint64>(index_->offsets.size()) - 1);
    const qint64 offset = index_->offsets[static_cast<size_t>(k)];
    // An offset outside the file is ignored before the buffer is touched, so reading simply goes
    // on behind the header.
    if (offset <= 0 || offset >= file_.size() || !file_.seek(offset)) return;
    // The buffer still holds bytes from behind the header and would be parsed as the wrong rows.
    // row_ has to be set along with the jump, as next() counts its skipping from there.
    buffer_.clear();
    pos_ = 0;
    at_eof_ = false;
    row_ = k * VerifyResultsIndex::kStride;
}

// Drops the bytes already parsed and appends up to one chunk, so pos_ may change and must be read
// afresh afterwards. False means the end of the file; a read error throws.
bool VerifyResultsReader::fill() {
    if (at_eof_) return false;
    if (pos_ > 0) {
        buffer_.remove(0, pos_);
        pos_ = 0;
    }
    const qsizetype kept = buffer_.size();
    buffer_.resize(kept + kChunk);
    const qint64 got = file_.read(buffer_.data() + kept, kChunk);
    if (got < 0) {
        buffer_.resize(kept);
        throw std::runtime_error("读取结果文件失败: " + file_.errorString().toStdString());
    }
    // Shrinks the array to the bytes really read, or the unfilled rest would be parsed as data.
    buffer_.resize(kept + got);
    if (got == 0) at_eof_ = true;
    return got > 0;
}

// Parses one record as a state machine, so a field may span chunks and a quoted one may span
// lines: "12,34" in quotes followed by ,5 gives the fields 12,34 and 5. False means that no record
// was left; with a null `fields` the record is consumed but not stored.
bool VerifyResultsReader::read_record(std::vector<QByteArray>* fields) {
    enum class S { StartRecord, StartField, InField, InQuoted, QuoteInQuoted };
    S s = S::StartRecord;
    QByteArray field;
    const auto push = [&] {
        if (fields) fields->push_back(field);
        field.clear();
    };
    const auto end_line = [&](char c) {
        // CR LF counts as one line end.
        if (c == '\r') {
            // The line feed may lie in the next chunk, so that is loaded before looking.
            if (pos_ >= buffer_.size()) fill();
            if (pos_ < buffer_.size() && buffer_[pos_] == '\n') ++pos_;
        }
    };
    for (;;) {
        if (pos_ >= buffer_.size() && !fill()) {
            switch (s) {
                case S::StartRecord:
                    return false;
                case S::InQuoted:
                    throw std::runtime_error("结果文件在引号内意外结束");
                default:
                    // A last line without a line end is still a record, and a comma at the very
                    // end still gives an empty last field.
                    push();
                    return true;
            }
        }
        const char c = buffer_[pos_++];
        switch (s) {
            case S::StartRecord:
                if (c == '\r' || c == '\n') {  // a blank line is no record
                    end_line(c);
                    continue;
                }
                s = S::StartField;
                // The first character of a record is also the first of its first field, so it is
                // handled below without reading on.
                [[fallthrough]];
            case S::StartField:
                if (c == '"') {
                    s = S::InQuoted;
                } else if (c == ',') {
                    push();
                } else if (c == '\r' || c == '\n') {
                    push();
                    end_line(c);
                    return true;
                } else {
                    // A quote has a special meaning only at the start of a field; from here on it
                    // is taken as an ordinary character.
                    if (fields) field.append(c);
                    s = S::InField;
                }
                break;
            case S::InField:
                if (c == ',') {
                    push();
                    s = S::StartField;
                } else if (c == '\r' || c == '\n') {
                    push();
                    end_line(c);
                    return true;
                } else if (fields) {
                    field.append(c);
                }
                break;
            case S::InQuoted:
                if (c == '"')
                    s = S::QuoteInQuoted;
                else if (fields)
                    field.append(c);
                break;
            case S::QuoteInQuoted:
                // A quote inside quotes is decided by the character after it: a second quote
                // stands for one literal quote, a comma or line end closes the field.
                if (c == '"') {
                    if (fields) field.append('"');
                    s = S::InQuoted;
                } else if (c == ',') {
                    push();
                    s = S::StartField;
                } else if (c == '\r' || c == '\n') {
                    push();
                    end_line(c);
                    return true;
                } else {
                    // Text right after a closing quote is joined to the field and read as unquoted
                    // from then on: "ab"c gives abc.
                    if (fields) field.append(c);
                    s = S::InField;
                }
                break;
        }
    }
}

// A missing column or a record that is too short gives empty text, which becomes a miss, no hit
// numbers and streaks of 0. Invalid UTF-8 or a malformed count throws.
VerifyResult VerifyResultsReader::to_result(const std::vector<QByteArray>& fields) const {
    const auto text = [&](int col) -> QString {
        if (col < 0 || col >= static_cast<int>(fields.size())) return {};
        return decode(fields[static_cast<size_t>(col)]);
    };
    const QString hit_text = py_strip(text(is_hit_col_)).toString();
    // append_line writes 1 or 0; the other spellings are accepted as well, and anything else
    // counts as a miss.
    const bool is_hit = hit_text == u"true" || hit_text == u"1" || hit_text == u"中奖" || hit_text == u"True";
    // Skipping empty parts makes the empty field of a miss an empty list, not a list with one
    // empty text.
    QStringList hit_numbers = text(hit_numbers_col_).split(u',', Qt::SkipEmptyParts);
    return VerifyResult(text(period_col_), text(numbers_col_), is_hit, std::move(hit_numbers),
                        read_count(text(miss_col_)), read_count(text(hit_col_)));
}

// May run more than once: only an open file is closed, and the state stays Done.
void VerifyResultsReader::finish() {
    state_ = State::Done;
    if (file_.isOpen()) file_.close();
    buffer_.clear();
    pos_ = 0;
}
