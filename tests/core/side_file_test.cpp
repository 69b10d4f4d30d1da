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

}  // namespace
