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
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit()) return path;
        failures << path + QStringLiteral(": ") + file.errorString();
    }
    error = failures.join(QStringLiteral("; "));
    return {};
}

std::optional<UnwrittenHistory> read_unwritten_history(const QString& path, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return std::nullopt;
    }
    if (file.size() > kMaxFileBytes) {
        error = QStringLiteral("文件过大");
        return std::nullopt;
    }
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject() || !doc.object().value(u"items").isArray()) {
        error =
            parse.error != QJsonParseError::NoError ? parse.errorString() : QStringLiteral("不是未写入通知历史文件");
        return std::nullopt;
    }
    UnwrittenHistory out;
    out.reason = doc.object().value(u"reason").toString();
    for (const QJsonValue& value : doc.object().value(u"items").toArray())
        if (value.isObject()) out.items.push_back(normalize_history_item(value.toObject().toVariantMap()));
    return out;
}
