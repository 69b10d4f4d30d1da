/*
 * Checks how the game name mapper turns a configuration into lookups from code to name and back,
 * and which file it takes. game_name_mapper() is one shared object, so each test enters its own
 * ScopedWorkdir, puts a file in place or leaves it out, and reloads before looking. load() serves
 * the working directory, while ConfigBesideExecutable places a file in the program's folder, which
 * is consulted first. The number of names and the log messages tell a successful load from a
 * return to the eleven built-in names.
 */
#include "src/core/game_name_mapper.h"
#include "src/core/app_identity.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>

#include <optional>

#include <gtest/gtest.h>

namespace {
// A null pointer writes no file and only reloads, which sets up the missing-file case.
void load(const char* yaml) {
    if (yaml) test::write_file("config/config.yaml", yaml);
    game_name_mapper().reload();
}

// A config/config.yaml beside the test executable while it lives, as the
// build puts one beside the program.
class ConfigBesideExecutable {
public:
    // Members are initialised in the order they are declared: file_ is built from folder_, and
    // made_folder_ has to be settled before the body writes the file.
    explicit ConfigBesideExecutable(const char* yaml)
        : folder_(QDir(program_folder()).filePath(QStringLiteral("config"))),
          file_(QDir(folder_).filePath(QStringLiteral("config.yaml"))),
          made_folder_(!QDir(folder_).exists()) {
        // One left by a run that crashed is replaced, and put back afterwards.
        if (QFile previous(file_); previous.open(QIODevice::ReadOnly)) previous_ = previous.readAll();
        test::write_file(file_, yaml);
    }
    // Puts the folder back as it was found. An earlier file gets its bytes back; otherwise the
    // file goes, and the folder too if it was not there before. rmdir removes only an empty
    // folder, so other content survives.
    ~ConfigBesideExecutable() {
        if (previous_) {
            test::write_file(file_, *previous_);
            return;
        }
        QFile::remove(file_);
        if (made_folder_) QDir().rmdir(folder_);
    }
    const QString& path() const { return file_; }

private:
    QString folder_;
    QString file_;
    bool made_folder_;
    // Unset when no earlier file could be opened. An earlier file that was empty still counts as
    // present and is written back, not deleted.
    std::optional<QByteArray> previous_;
};
}  // namespace

TEST(GameNameMapper, BuiltInListWithoutAFile) {
    test::ScopedWorkdir wd;
    test::LogCapture capture;
    load(nullptr);
    // The path named is where the program keeps its configuration.
    const QString beside = QDir(program_folder()).filePath(QStringLiteral("config/config.yaml"));
    EXPECT_TRUE(capture.contains("配置文件不存在: " + beside.toStdString(), LogLevel::WARNING));
    EXPECT_EQ(game_name_mapper().get_code("以太坊分分彩"), "Ethereum1");
    // Names must match exactly; the leading space is not trimmed.
    EXPECT_EQ(game_name_mapper().get_code(" 以太坊分分彩"), std::nullopt);
    auto names = game_name_mapper().get_all_names().keys();
    ASSERT_EQ(names.size(), 11u);
    EXPECT_EQ(names.front(), "Ethereum1");
    EXPECT_EQ(names[4], "TRON1");
    EXPECT_EQ(names.back(), "Binance5");
    EXPECT_EQ(game_name_mapper().get_name(""), "");
    // An unknown code comes back as its own name, whereas an unknown name above gives nullopt.
    EXPECT_EQ(game_name_mapper().get_name("Unknown9"), "Unknown9");
    EXPECT_EQ(&GameNameMapper::instance(), &game_name_mapper());
}

TEST(GameNameMapper, ConfiguredEntries) {
    test::ScopedWorkdir wd;
    // Each entry leaves out or twists something. K has a code but no name, so X becomes the code
    // and the key K the name; Bare is not a mapping and is known by its key alone.
    load(
        "games:\n"
        "  Ethereum1: {name: 以太坊分分彩}\n"
        "  Bare: 只是名字\n"
        "  Empty: {}\n"
        "  K: {code: X}\n"
        "  A1: {name: 同名}\n"
        "  A2: {name: 同名}\n"
        "  Ethereum1: {name: 新名字}\n"
        "  Num: {name: 12}\n"
        "  Zeros: {name: 0012, code: 007}\n");
    auto& m = game_name_mapper();
    EXPECT_EQ(m.get_name("Ethereum1"), "新名字") << "a repeated code keeps its place with the later name";
    EXPECT_EQ(m.get_all_names().keys().front(), "Ethereum1");
    EXPECT_EQ(m.get_name("Bare"), "Bare");
    EXPECT_EQ(m.get_name("Empty"), "Empty");
    EXPECT_EQ(m.get_code("Empty"), "Empty");
    EXPECT_EQ(m.get_name("X"), "K");
    EXPECT_EQ(m.get_code("K"), "X");
    // Two codes share this name. The reverse lookup gives the later one, while A1 still maps to
    // the name.
    EXPECT_EQ(m.get_code("同名"), "A2");
    EXPECT_EQ(m.get_name("A1"), "同名");
    EXPECT_EQ(m.get_name("Num"), "12");
    EXPECT_EQ(m.get_name("007"), "0012") << "names and codes are texts as written";
    EXPECT_EQ(m.get_name("TRON1"), "TRON1") << "built-in names are never mixed in";

    // The result is a copy: adding to it must not reach the mapper, which still does not know
    // Extra.
    auto copy = m.get_all_names();
    copy.insert_or_assign("Extra", "额外");
    EXPECT_EQ(m.get_name("Extra"), "Extra");
}

TEST(GameNameMapper, EmptyOrBrokenSections) {
    test::ScopedWorkdir wd;
    // The number is the size after loading: 0 means the file was accepted without names, 11 that
    // loading failed and the built-in list took over.
    const std::pair<const char*, size_t> cases[] = {
        {"games: {}\n", 0},                                         // empty mapping: no names at all
        {"api: {timeout: 3}\n", 0},                                 // no games key
        {"", 11},                                                   // empty file: error, built-in list
        {"games:\n", 11},                                           // games present but empty
        {"games: [a, b]\n", 11},                                    // not a mapping
        {"games:\n  TRON1: {name: 波场}\n  B: {name: [x]}\n", 11},  // unusable name after a good entry
        {"games: {a: 1\n", 11},                                     // malformed
    };
    for (auto [yaml, expected] : cases) {
        test::LogCapture capture;
        load(yaml);
        EXPECT_EQ(game_name_mapper().get_all_names().size(), expected) << yaml;
        // The size doubles as the failure flag, so 11 also demands exactly one error message.
        EXPECT_EQ(capture.count("加载游戏名称映射失败: ", LogLevel::ERROR), expected == 11 ? 1 : 0) << yaml;
        if (expected == 0) {
            EXPECT_TRUE(capture.contains("成功加载 0 个游戏名称映射"));
        }
    }
    EXPECT_EQ(game_name_mapper().get_name("TRON1"), "波场分分彩") << "what was read before the failure is dropped";
}

TEST(GameNameMapper, ReadsTheConfigurationBesideTheExecutableBeforeTheWorkingDirectorys) {
    // A start from another folder (a desktop shortcut) finds the program's own file.
    test::ScopedWorkdir wd;
    // Stray9 exists only in this file, so it would show up below if the two files were merged.
    test::write_file("config/config.yaml", "games:\n  TRON1: {name: 工作目录的名字}\n  Stray9: {name: 多余}\n");
    {
        // Lives only in this block. Its destructor takes the file away, so the later reload finds
        // just the working directory's.
        const ConfigBesideExecutable beside("games:\n  TRON1: {name: 波场分分彩}\n");
        test::LogCapture capture;
        game_name_mapper().reload();
        EXPECT_EQ(game_name_mapper().get_name("TRON1"), "波场分分彩");
        EXPECT_EQ(game_name_mapper().get_all_names().keys(), std::vector<QString>{"TRON1"})
            << "no game of the other file";
        EXPECT_TRUE(capture.contains("成功加载 1 个游戏名称映射", LogLevel::INFO));
    }
    // Without a file beside the executable, the working directory's serves.
    game_name_mapper().reload();
    EXPECT_EQ(game_name_mapper().get_name("TRON1"), "工作目录的名字");
    EXPECT_EQ(game_name_mapper().get_name("Stray9"), "多余");
}
