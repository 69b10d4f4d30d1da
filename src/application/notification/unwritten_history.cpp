#include "src/application/notification/unwritten_history.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStorageInfo>

namespace {

// Far more than a run leaves behind: a bigger file is none of ours.
constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

QJsonObject to_json(const NotificationHistoryItem& item) {
    return QJsonObject{{QStringLiteral("game_code"), item.game_code},
                       {QStringLiteral("position"), item.position},
                       {QStringLiteral("pattern_type"), item.pattern_type},
                       {QStringLiteral("pattern_value"), item.pattern_value},
                       {QStringLiteral("omission"), item.omission},
                       {QStringLiteral("threshold"), item.threshold},
                       {QStringLiteral("max_omission"), item.max_omission},
                       {QStringLiteral("last_draw_number"), item.last_draw_number},
                       {QStringLiteral("message"), item.message},
                       {QStringLiteral("timestamp"), item.timestamp}};
}

// The whole item objects of a side file that is no longer JSON as a whole
// (cut short by a full disk, partly overwritten): each `{…}` inside the
// "items" list that is an object of its own. Scans by braces outside strings.
std::vector<QJsonObject> readable_items(const QByteArray& text) {
    std::vector<QJsonObject> items;
    const qsizetype list = text.indexOf("\"items\"");
    if (list < 0) return items;
    qsizetype i = text.indexOf('[', list);
    if (i < 0) return items;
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
                if (doc.isObject()) items.push_back(doc.object());
            }
        } else if (c == ']' && depth == 0) {
            break;  // the end of the list
        }
    }
    return items;
}

// True when `path` may be written: nothing there, a sound side file (its
// items are among those written now), or a damaged one that was set aside.
bool set_aside_if_damaged(const QString& path, QStringList& failures) {
    if (!QFileInfo(path).isFile()) return true;  // nothing there to lose (a folder fails the write)
    QString error;
    const std::optional<KeptHistory> found = read_unwritten_history(path, error);
    if (found && found->damage.isEmpty()) return true;
    QString aside_error;
    if (!set_aside_damaged(path, aside_error).isEmpty()) return true;
    failures << path + QStringLiteral(": 已损坏的文件无法改名 (") + aside_error + QStringLiteral(")");
    return false;
}

}  // namespace

QStringList unwritten_history_files(const QString& db_path, const QString& spare_folder) {
    const QFileInfo db(db_path);
    const QString folder =
        spare_folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) : spare_folder;
    // Two data folders keep their items apart in the one spare folder.
    const QString tag = QString::fromLatin1(
        QCryptographicHash::hash(db.absoluteFilePath().toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
    QStringList files{db.absoluteFilePath() + QStringLiteral(".unwritten.json")};
    if (!folder.isEmpty())
        files << QDir(folder).filePath(db.fileName() + QStringLiteral("-") + tag + QStringLiteral(".unwritten.json"));
    return files;
}

QString keep_unwritten_history(const UnwrittenHistory& history, const QString& db_path, const QStringList& files,
                               QString& error) {
    QJsonArray items;
    for (const NotificationHistoryItem& item : history.items) items.append(to_json(item));
    const QByteArray text =
        QJsonDocument(QJsonObject{{QStringLiteral("history"), QFileInfo(db_path).absoluteFilePath()},
                                  {QStringLiteral("reason"), history.reason},
                                  {QStringLiteral("items"), items}})
            .toJson(QJsonDocument::Indented);
    QStringList failures;
    for (const QString& path : files) {
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            failures << path + QStringLiteral(": 无法创建文件夹");
            continue;
        }
        if (!set_aside_if_damaged(path, failures)) continue;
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

std::optional<KeptHistory> read_unwritten_history(const QString& path, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return std::nullopt;
    }
    KeptHistory out;
    if (file.size() > kMaxFileBytes) {
        out.damage = QStringLiteral("文件过大");
        return out;
    }
    const QByteArray text = file.readAll();
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parse);
    if (parse.error == QJsonParseError::NoError && doc.isObject() && doc.object().value(u"items").isArray()) {
        out.history.reason = doc.object().value(u"reason").toString();
        for (const QJsonValue& value : doc.object().value(u"items").toArray())
            if (value.isObject()) out.history.items.push_back(normalize_history_item(value.toObject().toVariantMap()));
        return out;
    }
    out.damage = parse.error != QJsonParseError::NoError ? QStringLiteral("第 %1 字节处中断或损坏").arg(parse.offset)
                                                         : QStringLiteral("不是未写入通知历史文件");
    for (const QJsonObject& item : readable_items(text))
        out.history.items.push_back(normalize_history_item(item.toVariantMap()));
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
