#pragma once

// Side files: what a store could not take when the program stopped, kept as
// one JSON object (a list of entries under one key and a few facts beside it)
// until the next start takes it in. A damaged one (cut short by a full disk,
// partly overwritten, too big, not such a file) is never overwritten: it is
// set aside under a name of its own, and what can still be read of it is
// taken in.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace side_file {

// Far more than a run leaves behind: a bigger file is none of ours.
inline constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

// What one side file holds: for a sound file its object and every entry of
// its list; for a damaged one the entries that are still whole objects of
// their own, with `damage` saying what is wrong.
struct Contents {
    QJsonObject whole;  // empty for a damaged file
    std::vector<QJsonObject> entries;
    QString damage;  // empty for a sound file
};

// Where the side file of the store `db_path` may be, in the order tried:
// beside it, then in `spare_folder` (empty: the user's application data
// folder) under a name of that store's own; each name ends in `suffix`.
QStringList files_for(const QString& db_path, const QString& suffix, const QString& spare_folder);

// The side file at `path` whose entries are listed under `list_key`; `kind`
// names such a file in the damage text. None, with `error` set, for a file
// that cannot be opened.
std::optional<Contents> read(const QString& path, const QString& list_key, const QString& kind, QString& error);

// Renames a damaged side file to a name of its own beside it
// ("….damaged.json", then "….damaged-2.json" …) and returns that path; empty,
// with `error` set, when it cannot be renamed.
QString set_aside_damaged(const QString& path, QString& error);

// Writes `text` to the first of `files` that takes it whole and returns that
// path; empty when none did, with `error` saying why. A damaged side file
// found at a path (read as `read` does) is set aside first; a path whose
// damaged file cannot be set aside, or whose file cannot be read (it may be
// whole), is passed over. A write that the disk could not hold whole leaves
// no file behind.
QString write_first(const QByteArray& text, const QStringList& files, const QString& list_key, const QString& kind,
                    QString& error);

// Room kept for a side file while its folder has some: a stop that finds no
// folder taking a new file (every disk full) writes into it in place, which
// takes no room the disk does not have. Its text ends at the first NUL byte;
// one without text holds nothing. `read` reads one as a side file.
inline constexpr qint64 kReservedBytes = 1024 * 1024;

// The reservation beside each of `files` ("….reserved.json" in its folder).
QStringList reservations_for(const QStringList& files);
bool is_reservation(const QString& path);

// Keeps `bytes` of room in the first of `reservations` that can hold them (a
// reservation already there is kept as it is) and returns its path; empty,
// with `error` set, when none could be made.
QString reserve(const QStringList& reservations, qint64 bytes, QString& error);

// Writes `text` into the first of `reservations` with room for it that holds
// nothing, or only entries of the files in `taken_in` (read at the start and
// among those written now), and returns its path; empty, with `error` set,
// when none could take it.
QString write_reserved(const QByteArray& text, const QStringList& reservations, const QStringList& taken_in,
                       const QString& list_key, const QString& kind, QString& error);

// Writes `doc` to the first of `files` that takes it, else (compact) into
// the room reserved beside them (write_reserved); empty, with `error` saying
// why each failed, when neither did.
QString keep(const QJsonDocument& doc, const QStringList& files, const QStringList& taken_in, const QString& list_key,
             const QString& kind, QString& error);

// Done with a side file whose entries are stored: removed, or for a
// reservation emptied in place, so that its room stays. False when it stays.
bool discard(const QString& path);

}  // namespace side_file
