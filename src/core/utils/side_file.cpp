#include "src/core/utils/side_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStorageInfo>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace side_file {
namespace {

// The whole entry objects of a side file that is no longer JSON as a whole:
// each `{…}` inside the list under `list_key` that is an object of its own.
// Scans by braces outside strings.
std::vector<QJsonObject> readable_entries(const QByteArray& text, const QString& list_key) {
    std::vector<QJsonObject> entries;
    const qsizetype list = text.indexOf(("\"" + list_key + "\"").toUtf8());
    if (list < 0) return entries;
    qsizetype i = text.indexOf('[', list);
    if (i < 0) return entries;
    int depth = 0;
    bool in_string = false;
    qsizetype start = -1;
    for (++i; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{') {
            if (depth++ == 0) start = i;
        } else if (c == '}' && depth > 0) {
            if (--depth == 0) {
                const QJsonDocument doc = QJsonDocument::fromJson(text.mid(start, i - start + 1));
                if (doc.isObject()) entries.push_back(doc.object());
            }
        } else if (c == ']' && depth == 0) {
            break;  // the end of the list
        }
    }
    return entries;
}

// True when `path` may be written: nothing there, a sound side file (its
// entries are among those written now), or a damaged one that was set aside.
// A file that cannot be read may be whole: it stays for the next start.
bool set_aside_if_damaged(const QString& path, const QString& list_key, const QString& kind, QStringList& failures) {
    if (!QFileInfo(path).isFile()) return true;  // nothing there to lose (a folder fails the write)
    QString error;
    const std::optional<Contents> found = read(path, list_key, kind, error);
    if (!found) {
        failures << path + QStringLiteral(": 已有的文件无法读取，不覆盖 (") + error + QStringLiteral(")");
        return false;
    }
    if (found->damage.isEmpty()) return true;
    QString aside_error;
    if (!set_aside_damaged(path, aside_error).isEmpty()) return true;
    failures << path + QStringLiteral(": 已损坏的文件无法改名 (") + aside_error + QStringLiteral(")");
    return false;
}

}  // namespace

QStringList files_for(const QString& db_path, const QString& suffix, const QString& spare_folder) {
    const QFileInfo db(db_path);
    const QString folder =
        spare_folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) : spare_folder;
    // Two data folders keep their entries apart in the one spare folder.
    const QString tag = QString::fromLatin1(
        QCryptographicHash::hash(db.absoluteFilePath().toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
    QStringList files{db.absoluteFilePath() + suffix};
    if (!folder.isEmpty()) files << QDir(folder).filePath(db.fileName() + QStringLiteral("-") + tag + suffix);
    return files;
}

std::optional<Contents> read(const QString& path, const QString& list_key, const QString& kind, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return std::nullopt;
    }
    Contents out;
    if (file.size() > kMaxFileBytes) {
        out.damage = QStringLiteral("文件过大");
        return out;
    }
    QByteArray text = file.readAll();
    // A reservation's text ends at its first NUL; the rest is room.
    if (const qsizetype end = text.indexOf('\0'); end >= 0 && is_reservation(path)) text.truncate(end);
    if (text.isEmpty() && is_reservation(path)) return out;  // room, and nothing in it
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parse);
    if (parse.error == QJsonParseError::NoError && doc.isObject() && doc.object().value(list_key).isArray()) {
        out.whole = doc.object();
        for (const QJsonValue& value : out.whole.value(list_key).toArray())
            if (value.isObject()) out.entries.push_back(value.toObject());
        return out;
    }
    out.damage = parse.error != QJsonParseError::NoError ? QStringLiteral("第 %1 字节处中断或损坏").arg(parse.offset)
                                                         : QStringLiteral("不是") + kind;
    out.entries = readable_entries(text, list_key);
    return out;
}

QString set_aside_damaged(const QString& path, QString& error) {
    const QString base = path.endsWith(QStringLiteral(".json")) ? path.chopped(5) : path;
    for (int n = 1; n < 1000; ++n) {
        const QString aside =
            base + (n == 1 ? QStringLiteral(".damaged.json") : QStringLiteral(".damaged-%1.json").arg(n));
        if (QFileInfo::exists(aside)) continue;
        QFile file(path);
        if (file.rename(aside)) return aside;
        error = file.errorString();
        return {};
    }
    error = QStringLiteral("没有可用的新文件名");
    return {};
}

QString write_first(const QByteArray& text, const QStringList& files, const QString& list_key, const QString& kind,
                    QString& error) {
    QStringList failures;
    for (const QString& path : files) {
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            failures << path + QStringLiteral(": 无法创建文件夹");
            continue;
        }
        if (!set_aside_if_damaged(path, list_key, kind, failures)) continue;
        // Unbuffered: a buffered write that fails on a full disk leaves commit()
        // reporting success over an empty file (Qt 6.4).
        QSaveFile file(path);
        const bool committed =
            file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(text) == text.size() && file.commit();
        if (committed && QFileInfo(path).size() == text.size()) return path;
        if (committed) QFile::remove(path);  // stored short: no side file to take in
        const QStorageInfo disk(QFileInfo(path).absolutePath());
        failures << path + QStringLiteral(": ") +
                        (disk.isValid() && disk.bytesAvailable() < text.size() ? QStringLiteral("磁盘空间不足")
                                                                               : file.errorString());
    }
    error = failures.join(QStringLiteral("; "));
    return {};
}

namespace {

const QString kReservedSuffix = QStringLiteral(".reserved.json");

// Makes `file` (open for writing) hold `bytes` bytes of allocated room.
bool allocate(QFile& file, qint64 bytes) {
#ifdef Q_OS_UNIX
    // Blocks taken now: writes inside them later cannot fail for want of room.
    return ::posix_fallocate(file.handle(), 0, bytes) == 0;
#else
    const QByteArray zeros(64 * 1024, '\0');
    for (qint64 at = file.size(); at < bytes; at += zeros.size())
        if (file.write(zeros.constData(), std::min<qint64>(zeros.size(), bytes - at)) < 0) return false;
    return file.flush();
#endif
}

bool sync(QFile& file) {
#ifdef Q_OS_UNIX
    return ::fsync(file.handle()) == 0;
#else
    return file.flush();
#endif
}

}  // namespace

QStringList reservations_for(const QStringList& files) {
    QStringList out;
    for (const QString& file : files)
        out << (file.endsWith(QStringLiteral(".json")) ? file.chopped(5) : file) + kReservedSuffix;
    return out;
}

bool is_reservation(const QString& path) { return path.endsWith(kReservedSuffix); }

QString reserve(const QStringList& reservations, qint64 bytes, QString& error) {
    QStringList failures;
    for (const QString& path : reservations) {
        if (QFileInfo(path).isFile() && QFileInfo(path).size() >= bytes) return path;
        if (QFileInfo::exists(path)) {
            // Smaller, or not a file: what it holds is left alone.
            failures << path + QStringLiteral(": 已有的文件不是可用的预留空间");
            continue;
        }
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            failures << path + QStringLiteral(": 无法创建文件夹");
            continue;
        }
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered) && allocate(file, bytes) &&
            sync(file))
            return path;
        failures << path + QStringLiteral(": ") + file.errorString();
        file.close();
        QFile::remove(path);
    }
    error = failures.join(QStringLiteral("; "));
    return {};
}

QString write_reserved(const QByteArray& text, const QStringList& reservations, const QStringList& taken_in,
                       const QString& list_key, const QString& kind, QString& error) {
    QStringList failures;
    for (const QString& path : reservations) {
        if (!QFileInfo(path).isFile()) continue;
        const qint64 room = QFileInfo(path).size();
        if (room <= text.size()) {
            failures << path + QStringLiteral(": 预留空间不足（%1 字节，需要 %2 字节）").arg(room).arg(text.size() + 1);
            continue;
        }
        QString read_error;
        const std::optional<Contents> held = read(path, list_key, kind, read_error);
        if (!held || !held->damage.isEmpty() || (!held->entries.empty() && !taken_in.contains(path))) {
            // Entries the next start has still to take in.
            failures << path + QStringLiteral(": 预留空间中已有未补写的内容，不覆盖");
            continue;
        }
        // In place: the text and the NUL that ends it, inside the room the file holds.
        QFile file(path);
        QByteArray bytes = text;
        bytes.append('\0');
        if (file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered) &&
            file.write(bytes) == bytes.size() && sync(file))
            return path;
        failures << path + QStringLiteral(": ") + file.errorString();
    }
    if (failures.isEmpty()) failures << QStringLiteral("没有预留空间");
    error = failures.join(QStringLiteral("; "));
    return {};
}

bool discard(const QString& path) {
    if (!is_reservation(path)) return !QFileInfo::exists(path) || QFile::remove(path);
    QFile file(path);
    return !file.exists() || (file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered) &&
                              file.write("\0", 1) == 1 && sync(file));
}

QString keep(const QJsonDocument& doc, const QStringList& files, const QStringList& taken_in, const QString& list_key,
             const QString& kind, QString& error) {
    QString file = write_first(doc.toJson(QJsonDocument::Indented), files, list_key, kind, error);
    if (!file.isEmpty()) return file;
    QString reserved_error;
    // Compact: the room is what was reserved.
    file = write_reserved(doc.toJson(QJsonDocument::Compact), reservations_for(files), taken_in, list_key, kind,
                          reserved_error);
    if (file.isEmpty()) error += QStringLiteral("; ") + reserved_error;
    return file;
}

}  // namespace side_file
