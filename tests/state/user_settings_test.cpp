/*
 * Checks UserSettings from the outside: by the exact bytes of its JSON file, by the values it
 * gives back and by the messages it logs. Loading happens in the constructor, so a test puts its
 * file in place first, builds the store, changes something and then looks at disk and log. Paths
 * are relative, so the tests lean on the fixture giving each of them a working directory without a
 * data folder. A large part is about failure: a file that cannot be read or a save that cannot be
 * made must lose neither the old file nor the change held in memory.
 */
#include "src/infrastructure/settings/user_settings.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

using Json = UserSettings::Json;

// Relative, so it means a different file in each test's working directory. It also has to match
// the default path of the store, which the last test compares with settings_file().
const QString kPath = QStringLiteral("data/user_settings.json");

// A new fixture is built for each test. Members are destroyed in reverse order, so the log capture
// ends before the working directory is given up.
class UserSettingsTest : public ::testing::Test {
protected:
    test::ScopedWorkdir workdir;
    test::LogCapture log;

    static std::string file_text(const QString& path = kPath) { return test::read_file(path).toStdString(); }
    static void write(const std::string& text, const QString& path = kPath) {
        test::write_file(path, QByteArray::fromStdString(text));
    }
    // Index of the first message containing `fragment`, or -1.
    int position_of(const std::string& fragment) const {
        const auto all = log.messages();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].find(fragment) != std::string::npos) return static_cast<int>(i);
        // -1 is below any index, so a missing later message fails an EXPECT_GT, but a missing
        // earlier one would let it pass. Make sure the earlier message was found before comparing
        // positions.
        return -1;
    }
};

}  // namespace

TEST_F(UserSettingsTest, FreshStartCreatesTheFolderAndWritesTheFileOnFirstChange) {
    // Without this the next check could pass on a folder that was already there and prove nothing
    // about the constructor.
    ASSERT_FALSE(QFileInfo::exists("data"));
    UserSettings settings;

    EXPECT_TRUE(QFileInfo("data").isDir());
    EXPECT_FALSE(QFileInfo::exists(kPath)) << "no file until the first change";
    EXPECT_TRUE(log.contains("用户设置文件不存在，使用默认设置", LogLevel::INFO));
    EXPECT_EQ(settings.settings(), Json::object());

    settings.set("notification.draw_notify_enabled", false);

    // Compared as text, not as parsed JSON, because the layout counts too: two spaces per level
    // and no newline at the end.
    EXPECT_EQ(file_text(), "{\n  \"notification\": {\n    \"draw_notify_enabled\": false\n  }\n}");
    EXPECT_TRUE(log.contains("用户设置已保存: 1 个配置项", LogLevel::DEBUG));
    EXPECT_TRUE(log.contains("设置 notification.draw_notify_enabled = false", LogLevel::DEBUG));
}

TEST_F(UserSettingsTest, UnreadableFileLoadsEmptyAndIsKeptUntilTheFirstChange) {
    // The first three are not complete JSON. The last two are valid JSON, but a list or a text at
    // the top cannot hold settings, so they are refused in the same way.
    const std::string contents[] = {"", "{\"notification\": ", "not json", "[1, 2]", "\"text\""};
    // From the second pass on, the .bak of the pass before is still there, so the last check also
    // shows that an older backup gives way to the newer unreadable file.
    for (const auto& content : contents) {
        write(content);
        // Drops the messages of the pass before, whose load error would otherwise satisfy the
        // check below.
        log.clear();

        UserSettings settings;

        EXPECT_TRUE(log.contains("加载用户设置失败: ", LogLevel::ERROR)) << content;
        EXPECT_EQ(settings.settings(), Json::object()) << content;
        EXPECT_EQ(settings.get("notification", "default"), "default") << content;
        EXPECT_EQ(file_text(), content) << "a failed load must not touch the file";

        settings.set("notification_sound.volume", 0.5);
        EXPECT_EQ(file_text(), "{\n  \"notification_sound\": {\n    \"volume\": 0.5\n  }\n}") << content;
        EXPECT_EQ(file_text(kPath + ".bak"), content) << "the unreadable file is kept beside";
    }
}

// Hostile settings files: each loads as an empty store without crashing, and
// the first change keeps the file beside as user_settings.json.bak.
TEST_F(UserSettingsTest, HostileFilesAreRefusedAndKeptBeside) {
    // An object level opens with a member named a, a list level with the bracket alone, and the
    // closers follow as one run: nested(2, '{', '}', "1") gives {"a":{"a":1}}.
    const auto nested = [](int levels, char open, char close, const std::string& inner) {
        std::string out;
        for (int i = 0; i < levels; ++i) out += open == '{' ? std::string("{\"a\":") : std::string(1, open);
        out += inner;
        out += std::string(static_cast<size_t>(levels), close);
        return out;
    };
    struct Case {
        const char* name;
        std::string file;
        const char* error;  // fragment of the load error; nullptr: the file is readable
    };
    // The 64 and 65 level rows pin the limit from both sides. In deepInsideAMember the outer
    // object adds a level to the 100 lists, which shows that depth is also measured below a later
    // member and not just along the first one.
    const Case cases[] = {
        {"deepObjects", nested(50000, '{', '}', "1"), "嵌套超过 64 层"},
        {"deepLists", nested(50000, '[', ']', "1"), "嵌套超过 64 层"},
        {"deepInsideAMember", "{\"ok\": 1, \"x\": " + nested(100, '[', ']', "") + "}", "嵌套超过 64 层"},
        {"sixtyFourLevels", nested(64, '{', '}', "1"), nullptr},
        {"sixtyFiveLevels", nested(65, '{', '}', "1"), "嵌套超过 64 层"},
        {"truncated", "{\"notification\": {\"draw_notify_enabled\": tr", "parse error"},
        {"notUtf8", "{\"a\": \"\xff\xfe\"}", "parse error"},
        {"topLevelList", "[1, 2]", "顶层不是 JSON 对象"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The readable case expects no backup at all, and the refused cases before it have left
        // one.
        QFile::remove(kPath + ".bak");
        write(c.file);
        log.clear();
        UserSettings settings;
        // In the 64 level file a.a.a is still an object with 61 levels to go. After a refused load
        // the store is empty and the text "default" comes back, which is no object.
        EXPECT_EQ(settings.get("a.a.a", "default").is_object(), c.error == nullptr);
        settings.set("popup_notification.enabled", false);
        if (!c.error) {
            EXPECT_FALSE(QFileInfo::exists(kPath + ".bak"));
            // Two members: a from the file and the new popup_notification. A readable file is
            // added to, not replaced.
            EXPECT_EQ(Json::parse(file_text()).size(), 2u);
            continue;
        }
        EXPECT_EQ(log.count(std::string("加载用户设置失败: "), LogLevel::ERROR), 1);
        EXPECT_TRUE(log.contains(c.error, LogLevel::ERROR));
        EXPECT_EQ(file_text(kPath + ".bak"), c.file) << "kept whole for recovery";
        EXPECT_TRUE(log.contains("无法读取的用户设置文件已保留为: data/user_settings.json.bak", LogLevel::WARNING));
        EXPECT_EQ(Json::parse(file_text()), (Json{{"popup_notification", {{"enabled", false}}}}));
        // The file now holds the good JSON of the first save. Moving it aside again would
        // overwrite the backup and lose the original content.
        settings.set("notification_sound.volume", 0.5);
        EXPECT_EQ(file_text(kPath + ".bak"), c.file) << "moved aside once, not on every change";
    }
}

// The backup comes before the overwrite, and if it fails the whole save is given up. The folder
// inside .bak keeps that name from being freed by removing an empty folder.
TEST_F(UserSettingsTest, BackupThatCannotBeMadeKeepsTheUnreadableFile) {
    write("{broken");
    UserSettings settings;
    // A folder where the backup belongs cannot be replaced by a file.
    ASSERT_TRUE(QDir().mkpath(kPath + ".bak/inside"));
    log.clear();
    settings.set("a", 1);
    EXPECT_TRUE(log.contains("保存用户设置失败: ", LogLevel::ERROR));
    EXPECT_EQ(file_text(), "{broken") << "never overwritten without its backup";
    // The change stays in memory although it could not be saved.
    EXPECT_EQ(settings.get("a"), 1);
}

TEST_F(UserSettingsTest, ParserMessageIsLoggedWithTheTrace) {
    write("{\"a\": ");
    UserSettings settings;
    // This loop would pass with no ERROR record at all; the count after it makes sure that there
    // was exactly one to check.
    for (const auto& r : log.records()) {
        if (r.level != LogLevel::ERROR) continue;
        EXPECT_NE(r.message.find("parse error"), std::string::npos) << r.message;
        EXPECT_FALSE(r.trace.empty());
    }
    EXPECT_EQ(log.count("加载用户设置失败: ", LogLevel::ERROR), 1);
}

TEST_F(UserSettingsTest, LoadKeepsFileOrderAndLogsTheMemberCount) {
    // The members are deliberately not in alphabetical order, so a store that sorts its keys would
    // be caught by the text comparison below.
    write(R"({"b": 1, "a": {"x": 1, "y": 2}, "c": 3})");
    UserSettings settings;
    // Only top-level members count: a holds two more, yet the number is 3.
    EXPECT_TRUE(log.contains("已加载用户设置: 3 个配置项", LogLevel::INFO));

    settings.set("a.x", 9);  // replaced: keeps its place
    settings.set("a.z", 1);  // new: last of its object
    settings.set("b", "二");
    settings.set("d", 4);

    EXPECT_EQ(file_text(),
              "{\n  \"b\": \"二\",\n  \"a\": {\n    \"x\": 9,\n    \"y\": 2,\n    \"z\": 1\n  },\n  \"c\": 3,\n"
              "  \"d\": 4\n}");
}

TEST_F(UserSettingsTest, GetGivesTheDefaultOnlyForMissingOrNullValuesAndEachValueHasItsTruth) {
    // A value on the way that is no object, such as 5 or "on", counts as missing. For truth, zero,
    // empty text and an empty object are false, while the text "false" is true because it is not
    // empty.
    struct Case {
        const char* file;
        Json expected;
        bool truthy;  // settings_truthy of what get gives
    };
    const Case cases[] = {
        {"{}", true, true},
        {R"({"notification": 5})", true, true},
        {R"({"notification": "on"})", true, true},
        {R"({"notification": {"draw_notify_enabled": null}})", true, true},
        {R"({"notification": {"draw_notify_enabled": false}})", false, false},
        {R"({"notification": {"draw_notify_enabled": 0}})", 0, false},
        {R"({"notification": {"draw_notify_enabled": 0.0}})", 0.0, false},
        {R"({"notification": {"draw_notify_enabled": -1}})", -1, true},
        {R"({"notification": {"draw_notify_enabled": 0.5}})", 0.5, true},
        {R"({"notification": {"draw_notify_enabled": ""}})", "", false},
        {R"({"notification": {"draw_notify_enabled": "false"}})", "false", true},
        {R"({"notification": {"draw_notify_enabled": {}}})", Json::object(), false},
        {R"({"notification": {"draw_notify_enabled": [1]}})", Json::array({1}), true},
    };
    for (const auto& c : cases) {
        write(c.file);
        UserSettings settings;
        // The default is true, so a stored false, 0 or "" coming back unchanged shows that the
        // default is chosen by absence or null and not by falsiness.
        const Json value = settings.get("notification.draw_notify_enabled", true);
        EXPECT_EQ(value, c.expected) << c.file;
        EXPECT_EQ(settings_truthy(value), c.truthy) << c.file;
    }
}

TEST_F(UserSettingsTest, DottedKeysAddressNestedObjects) {
    UserSettings settings;
    settings.set_section("history_verify", Json{{"game", "TRON1"}, {"star", "3"}});

    EXPECT_EQ(settings.get("history_verify"), (Json{{"game", "TRON1"}, {"star", "3"}}));
    EXPECT_EQ(settings.get("history_verify.game"), "TRON1");
    // With no default passed, a miss gives null.
    EXPECT_EQ(settings.get("history_verify.game.more"), nullptr) << "text on the way gives the default";

    settings.set("a..b", 1);  // an empty part is a member name like any other
    // The key splits into "a", "" and "b", so the value sits in an object under the empty name
    // inside a.
    EXPECT_EQ(settings.settings()["a"], (Json{{"", {{"b", 1}}}}));
    EXPECT_EQ(settings.get("a..b"), 1);
}

TEST_F(UserSettingsTest, SetReplacesWhatStandsInTheWay) {
    write(R"({"notification": true, "history_verify": {"game": "TRON1"}})");
    UserSettings settings;

    // Here true stands where an object is needed, so it is dropped for a new object. get never
    // does this: it gives the default and leaves the store alone.
    settings.set("notification.draw_notify_enabled", true);
    // The other way round: a whole object, with the game in it, gives way to a plain number.
    settings.set("history_verify", 3);

    EXPECT_EQ(Json::parse(file_text()),
              (Json{{"notification", {{"draw_notify_enabled", true}}}, {"history_verify", 3}}));
}

TEST_F(UserSettingsTest, SectionsAreWholeTopLevelMembers) {
    write(R"({"history_verify": {"numbers": "123", "game": "TRON1"}, "label": "文本", "nothing": null})");
    UserSettings settings;

    settings.set_section("history_verify", Json{{"game", "Binance1"}});
    EXPECT_EQ(settings.get_section("history_verify"), (Json{{"game", "Binance1"}})) << "replaced, not merged";
    EXPECT_TRUE(log.contains("设置配置节 history_verify: 1 个配置项", LogLevel::DEBUG));

    // A section name is not split at its dot. It becomes a top-level member literally called
    // history_verify.game, beside the nested value that get finds under the same text.
    settings.set_section("history_verify.game", Json{{"x", 1}});
    EXPECT_EQ(settings.get_section("history_verify.game"), (Json{{"x", 1}}));
    EXPECT_EQ(settings.get("history_verify.game"), "Binance1");

    // Only a missing section becomes an empty object. One that exists is returned as it is, even
    // as text or null, so a caller cannot count on getting an object.
    EXPECT_EQ(settings.get_section("missing"), Json::object());
    EXPECT_EQ(settings.get_section("label"), "文本");
    EXPECT_EQ(settings.get_section("nothing"), nullptr);

    const Json on_disk = Json::parse(file_text());
    // The three members of the file and the one with the dot in its name.
    EXPECT_EQ(on_disk.size(), 4u);
    EXPECT_EQ(on_disk.back(), (Json{{"x", 1}})) << "a new section goes last";
}

TEST_F(UserSettingsTest, ChineseIsWrittenAsItIsAndReadsBack) {
    {
        // This store is gone before the second one is built, so the value read back can only have
        // come from the file.
        UserSettings settings;
        settings.set("history_verify.game", "以太坊1分彩");
    }
    const std::string text = file_text();
    EXPECT_NE(text.find("以太坊1分彩"), std::string::npos);
    EXPECT_EQ(text.find("\\u"), std::string::npos);

    UserSettings reloaded;
    EXPECT_EQ(reloaded.get("history_verify.game"), "以太坊1分彩");
}

TEST_F(UserSettingsTest, ChangesWithoutAutoSaveWaitForTheNextSave) {
    write(R"({"a": 1})");
    UserSettings settings;
    // The last argument turns off saving for this call alone; the value can be read at once.
    settings.set("b", 2, false);
    settings.set_section("c", Json::object(), false);
    EXPECT_EQ(file_text(), R"({"a": 1})");
    EXPECT_EQ(settings.get("b"), 2);

    // A save writes the whole store, so this one also carries b and c to disk.
    settings.set("d", 4);
    EXPECT_EQ(file_text(), "{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": {},\n  \"d\": 4\n}");
}

TEST_F(UserSettingsTest, SaveReplacesTheFileWholeInsteadOfRewritingItInPlace) {
    write(R"({"a": 1})");
    // A second name for the old file: an in-place rewrite would show through it,
    // a new file renamed into place does not (so a crash mid-write keeps the old one).
    ASSERT_EQ(::link("data/user_settings.json", "data/old_copy.json"), 0);
    UserSettings settings;

    settings.set("a", 2);

    EXPECT_EQ(file_text(), "{\n  \"a\": 2\n}");
    EXPECT_EQ(file_text("data/old_copy.json"), R"({"a": 1})");
    // Exactly the settings file and its second name. A .bak would be counted here too, but a file
    // that loaded well is not kept beside.
    EXPECT_EQ(QDir("data").entryList(QDir::Files).size(), 2) << "no temporary file is left behind";
}

// A disk that takes no more bytes (a full one, here a file size limit of 0):
// the save fails and says so, and the settings file stays as it was.
TEST_F(UserSettingsTest, ASaveTheDiskCannotHoldKeepsTheOldFile) {
    write(R"({"a": 1})");
    UserSettings settings;
    // Only the change runs without room, so the checks and the second change below meet a working
    // disk again.
    test::without_room_to_write([&] { settings.set("a", 2); });
    EXPECT_EQ(file_text(), R"({"a": 1})");
    EXPECT_TRUE(log.contains("保存用户设置失败", LogLevel::ERROR));
    settings.set("a", 3);
    EXPECT_EQ(file_text(), "{\n  \"a\": 3\n}") << "saved once the disk takes writes";
}

TEST_F(UserSettingsTest, SecretValuesNeverReachTheLog) {
    UserSettings settings;
    settings.set("api.api_key", "zqmvwkrtpx");
    settings.set("cloud.password", "hunter2hunter");
    // Masking concerns the log alone; the store has to hand back the real value.
    EXPECT_EQ(settings.get("api.api_key"), "zqmvwkrtpx");
    EXPECT_TRUE(log.contains("设置 api.api_key = ******", LogLevel::DEBUG));
    EXPECT_FALSE(log.contains("zqmvwkrtpx"));
    EXPECT_FALSE(log.contains("hunter2hunter"));
}

TEST_F(UserSettingsTest, ClearLeavesAnEmptyObject) {
    write(R"({"a": 1})");
    UserSettings settings;
    // Removes the messages of the load, so the positions below belong to clear() alone.
    log.clear();
    settings.clear();
    EXPECT_EQ(file_text(), "{}");
    EXPECT_EQ(settings.get("a"), nullptr);
    const int saved = position_of("用户设置已保存: 0 个配置项");
    ASSERT_GE(saved, 0);
    EXPECT_GT(position_of("已清空所有用户设置"), saved) << "logged after the save";
}

TEST_F(UserSettingsTest, UnwritableLocationIsLoggedAndTheChangeKept) {
    const QString path = QStringLiteral("store/user_settings.json");
    UserSettings settings(path);
    // Put a plain file where the folder was: nothing can be written there, not even by root.
    ASSERT_TRUE(QDir("store").removeRecursively());
    test::write_file("store", "x");
    log.clear();

    settings.set("notification_sound.volume", 0.3);
    settings.set_section("history_verify", Json{{"game", "TRON1"}});

    // One failure for each change: both calls try to save by themselves, and the first failure
    // does not stop the second attempt.
    EXPECT_EQ(log.count("保存用户设置失败: ", LogLevel::ERROR), 2);
    const int failed = position_of("保存用户设置失败: ");
    EXPECT_GT(position_of("设置 notification_sound.volume = 0.3"), failed) << "set carries on after the failed save";
    // This message would mean that the change itself failed. A failed save is reported on its own
    // and must not be mistaken for that.
    EXPECT_FALSE(log.contains("设置 notification_sound.volume 失败"));
    EXPECT_EQ(settings.get("notification_sound.volume"), 0.3);
    EXPECT_EQ(settings.get_section("history_verify"), (Json{{"game", "TRON1"}}));
    EXPECT_EQ(test::read_file("store"), "x");
}

TEST_F(UserSettingsTest, ReadOnlyFileIsLeftAsItIs) {
    write(R"({"a": 1})");
    QFile::setPermissions(kPath, QFile::ReadOwner | QFile::ReadUser);
    // Root ignores permission bits, so the save would go through and the test could not show
    // anything.
    if (QFileInfo(kPath).isWritable()) GTEST_SKIP() << "this user may write read-only files";
    UserSettings settings;

    settings.set("a", 2);

    // Renaming a new file over the old one needs write permission on the folder, not on the file.
    // The refusal therefore has to come from a look at the file's own permissions.
    EXPECT_TRUE(log.contains("保存用户设置失败: ", LogLevel::ERROR));
    EXPECT_EQ(settings.get("a"), 2);
    EXPECT_EQ(file_text(), R"({"a": 1})");
}

TEST_F(UserSettingsTest, ProcessWideStoreIsMadeOnceAndRetriedAfterAFailure) {
    // The process-wide store may be left over from earlier code in the same process; with one in
    // place get_user_settings() would not build anything.
    reset_user_settings();
    test::write_file("data", "a plain file where the folder belongs");
    // With a plain file in the way the folder cannot be made and the constructor throws. The
    // failed attempt must leave nothing behind, or the calls below would not try again.
    EXPECT_THROW(get_user_settings(), std::runtime_error);

    ASSERT_TRUE(QFile::remove("data"));
    write(R"({"a": 1})");
    log.clear();
    UserSettings& first = get_user_settings();
    UserSettings& second = get_user_settings();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(log.count("已加载用户设置: ", LogLevel::INFO), 1) << "the file is read once";
    EXPECT_EQ(first.settings_file(), kPath);

    // Its relative path and its values belong to this test's working directory, so it must not
    // live on into another test.
    reset_user_settings();
}
