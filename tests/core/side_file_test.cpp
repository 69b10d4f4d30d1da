// Side files at a stop: a file already at a path is never lost to the write
// that follows. A sound one is replaced (its entries are among those written),
// a damaged one or one that is not such a file is set aside first, and a path
// whose file cannot be set aside or cannot be read is passed over.

#include "src/core/utils/side_file.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

const QString kListKey = QStringLiteral("records");
const QString kKind = QStringLiteral("未写入记录文件");
const QByteArray kNew = R"({"records": [{"n": 2}]})";

class SideFileWrite : public ::testing::Test {
protected:
    QString beside() const { return wd.file("data/store.db.side.json"); }
    QString spare() const { return wd.file("spare/store.db-tag.side.json"); }
    QStringList files() const { return {beside(), spare()}; }
    QString write(QString& error) const { return side_file::write_first(kNew, files(), kListKey, kKind, error); }

    void SetUp() override { ASSERT_TRUE(QDir().mkpath(wd.file("data"))); }

    test::ScopedWorkdir wd;
};

// What is at the first path, and where the new entries end up.
TEST_F(SideFileWrite, AFileAlreadyThereIsReplacedOnlyWhenItIsASoundSideFile) {
    struct Case {
        const char* name;
        QByteArray there;
        bool replaced;  // a sound side file: its entries are among the new ones
    };
    const Case cases[] = {
        {"a sound side file", R"({"records": [{"n": 1}]})", true},
        {"cut short", R"({"records": [{"n": 1}, {"n)", false},
        {"an object without the list", R"({"reason": "x"})", false},
        {"an object whose list is no list", R"({"records": {"n": 1}})", false},
        {"other JSON", "[1, 2]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(beside(), c.there);
        QString error;
        EXPECT_EQ(write(error), beside()) << error.toStdString();
        EXPECT_EQ(test::read_file(beside()), kNew);
        const QString aside = wd.file("data/store.db.side.damaged.json");
        if (c.replaced) {
            EXPECT_FALSE(QFileInfo::exists(aside));
        } else {
            EXPECT_EQ(test::read_file(aside), c.there) << "set aside as it was";
            QString read_error;
            const std::optional<side_file::Contents> read = side_file::read(aside, kListKey, kKind, read_error);
            ASSERT_TRUE(read);
            EXPECT_FALSE(read->damage.isEmpty()) << "read as damaged";
        }
        QFile::remove(aside);
        QFile::remove(beside());
    }
}

// Every name a damaged file could be set aside under is taken: the damaged
// file stays as it was and the entries go to the spare folder.
TEST_F(SideFileWrite, ADamagedFileThatCannotBeSetAsideIsPassedOver) {
    const QByteArray damaged = R"({"records": [{"n": 1}, {"n)";
    test::write_file(beside(), damaged);
    const QString base = wd.file("data/store.db.side");
    test::write_file(base + ".damaged.json", "{}");
    for (int n = 2; n < 1000; ++n) test::write_file(base + QStringLiteral(".damaged-%1.json").arg(n), "{}");
    QString error;
    EXPECT_EQ(write(error), spare()) << error.toStdString();
    EXPECT_EQ(test::read_file(beside()), damaged) << "left as it was";
    EXPECT_EQ(test::read_file(spare()), kNew);
}

// A side file that is there but cannot be read (here: no read permission,
// kept even for root) may be whole: it stays where it is for the next start
// to read, and the entries go to the spare folder.
TEST_F(SideFileWrite, AFileThatCannotBeReadIsLeftForTheNextStart) {
    const QByteArray kept = R"({"records": [{"n": 1}]})";
    test::write_file(beside(), kept);
    ASSERT_TRUE(QFile::setPermissions(beside(), QFileDevice::Permissions{}));
    QString written;
    QString error;
    test::with_file_permissions_enforced([&] {
        QString read_error;
        EXPECT_FALSE(side_file::read(beside(), kListKey, kKind, read_error)) << "the file cannot be read";
        written = write(error);
    });
    QFile::setPermissions(beside(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(written, spare()) << error.toStdString();
    EXPECT_EQ(test::read_file(beside()), kept) << "where it was, as it was";
    EXPECT_FALSE(QFileInfo::exists(wd.file("data/store.db.side.damaged.json")));
    EXPECT_EQ(test::read_file(spare()), kNew);
}

// Room kept beside the side file while the folder has some: a stop that
// finds no folder taking a new file writes into it in place, and the next
// start reads it as a side file; once its entries are stored it is emptied,
// and its room stays.
class SideFileReserved : public SideFileWrite {
protected:
    QStringList reservations() const { return side_file::reservations_for(files()); }
    QString reserved() const { return reservations().front(); }
    std::optional<side_file::Contents> contents(const QString& path) const {
        QString error;
        return side_file::read(path, kListKey, kKind, error);
    }
    QString keep_in_room(const QByteArray& text, const QStringList& taken_in, QString& error) const {
        QString written;
        test::without_new_files({wd.file("data"), wd.file("spare")}, [&] {
            EXPECT_TRUE(write(error).isEmpty()) << "no folder takes a new file";
            written = side_file::write_reserved(text, reservations(), taken_in, kListKey, kKind, error);
        });
        return written;
    }
    void SetUp() override {
        SideFileWrite::SetUp();
        ASSERT_TRUE(QDir().mkpath(wd.file("spare")));
    }
};

TEST_F(SideFileReserved, AStopThatFindsNoFolderTakingAFileKeepsItsEntriesInTheRoomKeptForThem) {
    QString error;
    ASSERT_EQ(side_file::reserve(reservations(), 4096, error), reserved()) << error.toStdString();
    EXPECT_EQ(reserved(), wd.file("data/store.db.side.reserved.json"));
    EXPECT_EQ(QFileInfo(reserved()).size(), 4096);
    ASSERT_TRUE(contents(reserved()));
    EXPECT_TRUE(contents(reserved())->entries.empty()) << "room, and nothing in it";
    EXPECT_TRUE(contents(reserved())->damage.isEmpty());

    EXPECT_EQ(keep_in_room(kNew, {}, error), reserved()) << error.toStdString();
    EXPECT_EQ(QFileInfo(reserved()).size(), 4096) << "written in place";
    ASSERT_TRUE(contents(reserved()));
    ASSERT_EQ(contents(reserved())->entries.size(), 1u);
    EXPECT_EQ(contents(reserved())->entries.front().value("n").toInt(), 2);
    EXPECT_TRUE(contents(reserved())->damage.isEmpty());

    // Reserved again at the next start: what it holds stays for that start to take in.
    EXPECT_EQ(side_file::reserve(reservations(), 4096, error), reserved());
    EXPECT_EQ(contents(reserved())->entries.size(), 1u);
    EXPECT_TRUE(side_file::discard(reserved()));
    EXPECT_TRUE(contents(reserved())->entries.empty()) << "emptied once its entries are stored";
    EXPECT_EQ(QFileInfo(reserved()).size(), 4096) << "its room stays";
}

// What the room may take: nothing more than it holds, and over entries only
// those read at this start (and so among the ones written now).
TEST_F(SideFileReserved, TheRoomTakesOnlyWhatFitsAndNeverEntriesTheNextStartHasStillToRead) {
    QString error;
    ASSERT_FALSE(side_file::reserve(reservations(), 64, error).isEmpty()) << error.toStdString();
    const QByteArray big = "{\"records\": [{\"n\": \"" + QByteArray(100, 'x') + "\"}]}";
    EXPECT_TRUE(keep_in_room(big, {}, error).isEmpty());
    EXPECT_TRUE(error.contains(QStringLiteral("预留空间不足"))) << error.toStdString();
    EXPECT_TRUE(contents(reserved())->entries.empty());

    const QByteArray earlier = R"({"records": [{"n": 1}]})";
    EXPECT_EQ(keep_in_room(earlier, {}, error), reserved());
    EXPECT_TRUE(keep_in_room(kNew, {}, error).isEmpty()) << "entries of another run";
    EXPECT_TRUE(error.contains(QStringLiteral("不覆盖"))) << error.toStdString();
    EXPECT_EQ(contents(reserved())->entries.front().value("n").toInt(), 1);
    EXPECT_EQ(keep_in_room(kNew, {reserved()}, error), reserved()) << "taken in, so among the new entries";
    EXPECT_EQ(contents(reserved())->entries.front().value("n").toInt(), 2);
}

// A folder that takes no file leaves the room to the next folder; an ordinary
// side file that is empty is still a damaged one.
TEST_F(SideFileReserved, TheRoomGoesToTheFirstFolderThatTakesIt) {
    QString error;
    QString where;
    test::without_new_files({wd.file("data")}, [&] { where = side_file::reserve(reservations(), 4096, error); });
    EXPECT_EQ(where, reservations().back()) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(reserved()));
    test::write_file(beside(), "");
    ASSERT_TRUE(contents(beside()));
    EXPECT_FALSE(contents(beside())->damage.isEmpty());
}

}  // namespace
