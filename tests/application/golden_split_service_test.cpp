/*
 * Checks how GoldenSplitService turns pool text into numbers, deals them into overlapping groups
 * and judges a winning number against those groups. Text goes through parse_numbers, the pool
 * through split_numbers or batch_split, and the groups then reach verify_winning. A split type
 * "N中M" asks for N groups with each number placed in M of them. Refusals come back as empty
 * results plus a log message, so many tests hold a LogCapture and clear it between steps to tie a
 * message to one call.
 */
#include "src/application/golden_split/golden_split_service.h"
#include "tests/support/test_support.h"

#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <map>
#include <numeric>

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

// The numbers 0 to 999 in ascending order. The parser tests show 0 and 999 as accepted and 1000 as
// refused, so this is the largest pool of distinct numbers that pasted text can produce.
std::vector<int> all_numbers() {
    std::vector<int> pool(1000);
    std::iota(pool.begin(), pool.end(), 0);
    return pool;
}

std::vector<size_t> group_sizes(const SplitGroups& groups) {
    std::vector<size_t> sizes;
    for (const auto& g : groups) sizes.push_back(g.size());
    return sizes;
}

// How many groups hold each number.
std::map<int, int> coverage(const SplitGroups& groups) {
    std::map<int, int> counts;
    for (const auto& g : groups)
        for (int n : g) ++counts[n];
    return counts;
}

// One parser row. A row that expects an error also expects an empty number list, because one bad
// piece rejects the whole text.
struct ParseCase {
    const char* input;
    std::vector<int> numbers;
    const char* error;
};

TEST(GoldenSplitParse, ReadsOrRejectsThePoolText) {
    // These two strings must outlive the table below, which keeps only their c_str() pointers. The
    // first has 60 leading zeros and still reads as 1, so length alone is no reason for refusal;
    // the second has 61 characters and is far beyond an integer's range.
    const std::string long_one = std::string(60, '0') + "1";
    const std::string long_big = "1" + std::string(60, '0');
    // Accepted numbers come back sorted and without duplicates: "5, 3，1\n1" gives 1, 3, 5. Errors
    // keep the order and repeats of the input, so "x x 3" reports x twice. Up to five bad pieces
    // are listed as they are; with six, the first five are followed by the total.
    const ParseCase cases[] = {
        {"5, 3，1\n1", {1, 3, 5}, ""},
        {"007 7 0007", {7}, ""},
        {"1,2，3\t4\n5", {1, 2, 3, 4, 5}, ""},
        {"１２３", {123}, ""},               // full-width digits
        {"٣٤", {34}, ""},                    // Arabic-Indic digits
        {"1\u30002\u00a03", {1, 2, 3}, ""},  // ideographic and no-break spaces separate
        {"0 999", {0, 999}, ""},
        {long_one.c_str(), {1}, ""},
        {"1000", {}, "发现非法字符或号码：1000"},
        {long_big.c_str(), {}, ""},  // checked below: rejected, not overflowed
        {"-5", {}, "发现非法字符或号码：-5"},
        {"+5", {}, "发现非法字符或号码：+5"},
        {"1.5", {}, "发现非法字符或号码：1.5"},
        {"1、2", {}, "发现非法字符或号码：1、2"},
        {"1;2", {}, "发现非法字符或号码：1;2"},
        {"12²", {}, "发现非法字符或号码：12²"},   // a superscript is no decimal digit
        {"12 ab", {}, "发现非法字符或号码：ab"},  // one bad piece rejects the valid ones too
        {"a b c d e 1", {}, "发现非法字符或号码：a, b, c, d, e"},
        {"12 ab 1000 x y z w", {}, "发现非法字符或号码：ab, 1000, x, y, z 等共6个"},
        {"x x 3", {}, "发现非法字符或号码：x, x"},
    };
    for (const ParseCase& c : cases) {
        const ParsedNumbers parsed = GoldenSplitService::parse_numbers(q(c.input));
        EXPECT_EQ(parsed.numbers, c.numbers) << c.input;
        // This compares addresses, not text. It picks out the one row built from long_big, whose
        // expected message has to be assembled at run time because the piece is shown cut to its
        // first 20 characters.
        if (c.input == long_big.c_str())
            EXPECT_EQ(parsed.error,
                      "发现非法字符或号码：" + QString::fromStdString(long_big.substr(0, 20)) + "…(共 61 字符)");
        else
            EXPECT_EQ(parsed.error, q(c.error)) << c.input;
    }
}

TEST(GoldenSplitParse, AHugePastedPieceIsShownCut) {
    test::LogCapture log;
    // A paste of megabytes: five pieces of a megabyte each, one with a line-forging escape.
    const QString huge = QString(1'000'000, u'7');
    // Splits into five bad pieces and a valid 8. The last bad piece starts with a four-character
    // escape sequence, which makes it 1000004 characters long, while the other four have exactly
    // 1000000.
    const QString text = (huge + u' ').repeated(4) + QStringLiteral("\x1b[2J") + huge + QStringLiteral(" 8");
    const ParsedNumbers parsed = GoldenSplitService::parse_numbers(text);
    EXPECT_TRUE(parsed.numbers.empty());
    const QString piece = QString(20, u'7') + QStringLiteral("…(共 1000000 字符)");
    // The cut counts input characters, before escaping: the 4 of the escape sequence plus 16
    // sevens make 20. The control character is then written out as visible text, so the shown
    // piece is longer than 20.
    EXPECT_EQ(parsed.error, "发现非法字符或号码：" + QStringList(4, piece).join(", ") + ", \\x1b[2J" +
                                QString(16, u'7') + "…(共 1000004 字符)");
    for (const std::string& line : log.messages()) {
        // The size is in bytes of the logged std::string, not in characters. The limit leaves room
        // for five cut pieces with their Chinese notes, yet a single uncut piece would exceed it
        // by far.
        EXPECT_LT(line.size(), 600u) << "no piece reaches the log whole";
        EXPECT_EQ(line.find('\x1b'), std::string::npos);
    }
}

TEST(GoldenSplitParse, LogsItsOutcome) {
    test::LogCapture log;
    EXPECT_EQ(GoldenSplitService::parse_numbers(u""), ParsedNumbers{});
    EXPECT_EQ(GoldenSplitService::parse_numbers(u" \t\n "), ParsedNumbers{});
    EXPECT_TRUE(log.records().empty()) << "a blank text is no parse";

    // Separators alone differ from blanks: the result is equally empty and carries no error, but
    // the text counts as a parse and is logged with 0 numbers.
    EXPECT_EQ(GoldenSplitService::parse_numbers(u",,,"), ParsedNumbers{});
    EXPECT_TRUE(log.contains(",,,... -> 0个号码", LogLevel::DEBUG));

    // Thirty repeats of a digit and a space. They collapse to the single number 1, while the log
    // quotes the raw text, full-width digits included, cut after 50 of the 60 characters.
    const QString long_text = q("１ ").repeated(30);  // 60 characters
    EXPECT_EQ(GoldenSplitService::parse_numbers(long_text).numbers, std::vector<int>{1});
    EXPECT_TRUE(log.contains(q("解析号码: ").toStdString() + (long_text.left(50) + "... -> 1个号码").toStdString(),
                             LogLevel::DEBUG))
        << "the first 50 characters, then \"...\"";

    GoldenSplitService::parse_numbers(u"1 a");
    EXPECT_TRUE(log.contains("解析号码失败: 发现非法字符或号码：a", LogLevel::WARNING));
}

TEST(GoldenSplit, TheWholePoolSplitsEvenly) {
    // Group sizes follow from the number of placements. For 3中2 there are 1000 * 2 = 2000
    // placements over 3 groups, which gives 667, 667 and 666; for 6中5 there are 5000 over 6, so
    // two groups take 834 and four take 833. Larger groups come first.
    const std::vector<int> pool = all_numbers();
    const struct {
        const char* type;
        std::vector<size_t> sizes;
        int m;
    } cases[] = {
        {"2中1", {500, 500}, 1},
        {"3中2", {667, 667, 666}, 2},
        {"6中5", {834, 834, 833, 833, 833, 833}, 5},
        {"10中9", std::vector<size_t>(10, 900), 9},
    };
    for (const auto& c : cases) {
        const SplitGroups groups = GoldenSplitService::split_numbers(pool, q(c.type));
        EXPECT_EQ(group_sizes(groups), c.sizes) << c.type;
        const auto counts = coverage(groups);
        ASSERT_EQ(counts.size(), 1000u) << c.type;
        // Sizes alone would not show a number placed too often at the cost of another, so each
        // number's count is compared with M.
        for (const auto& [n, count] : counts) ASSERT_EQ(count, c.m) << c.type << " number " << n;
        for (const auto& g : groups) EXPECT_TRUE(std::is_sorted(g.begin(), g.end()));
    }
}

TEST(GoldenSplit, WorkedExamples) {
    test::LogCapture log;
    // The expected groups are what dealing in turn gives: 1 goes to groups 0 and 1, 3 to groups 2
    // and 0, 5 to groups 1 and 2.
    EXPECT_EQ(GoldenSplitService::split_numbers({1, 3, 5}, q("3中2")), (SplitGroups{{1, 3}, {1, 5}, {3, 5}}));
    EXPECT_TRUE(log.contains("分割完成: 3个号码 -> 3中2 -> 3组", LogLevel::INFO));
    EXPECT_TRUE(log.contains("分割结果验证通过: 所有号码至少出现在2组中", LogLevel::DEBUG));

    EXPECT_EQ(GoldenSplitService::split_numbers({10, 20, 30, 40}, q("4中3")),
              (SplitGroups{{10, 20, 30}, {10, 20, 40}, {10, 30, 40}, {20, 30, 40}}));
    // A pool smaller than the group count still returns N groups. The two placements of 7 fill the
    // first two, and the third stays in the result as an empty group, so positions keep their
    // meaning.
    EXPECT_EQ(GoldenSplitService::split_numbers({7}, q("3中2")), (SplitGroups{{7}, {7}, {}}));
    EXPECT_EQ(GoldenSplitService::split_numbers({4, 9}, q("5中4")), (SplitGroups{{4, 9}, {4, 9}, {4, 9}, {4}, {9}}));
    EXPECT_EQ(GoldenSplitService::split_numbers({1, 2}, q("3中3")), (SplitGroups{{1, 2}, {1, 2}, {1, 2}}));
    EXPECT_EQ(GoldenSplitService::split_numbers({1, 2}, q("3 2")), (SplitGroups{{1, 2}, {1}, {2}}));

    log.clear();
    // M of 0 is a valid split that places nothing: three empty groups and a success message,
    // unlike the empty result of a refusal.
    EXPECT_EQ(GoldenSplitService::split_numbers({1, 2}, q("3中0")), (SplitGroups{{}, {}, {}}));
    EXPECT_TRUE(log.contains("分割完成: 2个号码 -> 3中0 -> 3组", LogLevel::INFO));
    // A number standing twice is placed once per occurrence and held once per group.
    EXPECT_EQ(GoldenSplitService::split_numbers({5, 5}, q("2中1")), (SplitGroups{{5}, {5}}));
}

TEST(GoldenSplit, RefusesWhatCannotBeSplit) {
    test::LogCapture log;
    EXPECT_TRUE(GoldenSplitService::split_numbers({}, q("3中2")).empty());
    EXPECT_TRUE(GoldenSplitService::split_numbers({}, q("nonsense")).empty());
    EXPECT_TRUE(log.records().empty()) << "an empty pool is no split";

    // None of these can be read as two numbers: a missing or extra separator, a part that is no
    // number or is empty, or a value too large for 64 bits. The message repeats the type as it was
    // given.
    for (const char* type : {"32", "3中2中1", "3中x", "", "中", "99999999999999999999中1"}) {
        log.clear();
        EXPECT_TRUE(GoldenSplitService::split_numbers({1, 2, 3}, q(type)).empty()) << type;
        EXPECT_TRUE(log.contains(q("无效的分割方式: ").toStdString() + type, LogLevel::ERROR)) << type;
    }

    log.clear();
    EXPECT_TRUE(GoldenSplitService::split_numbers({1, 2, 3}, q("2中3")).empty());
    // Comparing the complete message list fixes the order too: first the reason, then the failed
    // split. The type 2中3 reads well but asks for more placements per number than there are
    // groups.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"无效的分割参数: 2中3", "分割失败: 3个号码 -> 2中3"}));
    // No group count of 0 or below, nor beyond any pool, is ever allocated.
    for (const char* type : {"0中0", "-2中-3", "2000000000中1"}) {
        // These types can be read as numbers, signs included, so the refusal comes from the range
        // check and carries a different message from the unreadable types above.
        log.clear();
        EXPECT_TRUE(GoldenSplitService::split_numbers({1, 2, 3}, q(type)).empty()) << type;
        EXPECT_TRUE(log.contains("无效的分割参数: ", LogLevel::ERROR)) << type;
    }
}

TEST(GoldenSplit, ReadsSplitTypes) {
    using P = std::optional<std::pair<long long, long long>>;
    // Reading checks form only. A blank run may stand in for 中, signs and full-width digits are
    // accepted, and a negative M comes back unchanged; split_numbers is where such values are
    // refused.
    EXPECT_EQ(GoldenSplitService::_parse_split_type(u"3中2"), P({3, 2}));
    EXPECT_EQ(GoldenSplitService::_parse_split_type(u"10中9"), P({10, 9}));
    EXPECT_EQ(GoldenSplitService::_parse_split_type(u" 3  2 "), P({3, 2}));
    EXPECT_EQ(GoldenSplitService::_parse_split_type(u"+3中-2"), P({3, -2}));
    EXPECT_EQ(GoldenSplitService::_parse_split_type(u"３中２"), P({3, 2}));
    EXPECT_EQ(GoldenSplitService::_parse_split_type(u"32"), std::nullopt);
    EXPECT_EQ(GoldenSplitService::_parse_split_type(u"3中2中1"), std::nullopt);
    EXPECT_EQ(GoldenSplitService::_parse_split_type(u"3中x"), std::nullopt);
}

TEST(GoldenSplit, TheBatchRunsEverySplitTypeThePoolReaches) {
    test::LogCapture log;
    const BatchSplitResult small = GoldenSplitService::batch_split({1, 3, 5});
    // A type is run only when the pool has at least as many numbers as the type has groups. Three
    // numbers reach 2中1 and 3中2, one number reaches none, and five reach up to 5中4.
    EXPECT_EQ(small.keys(), (std::vector<QString>{q("2中1"), q("3中2")}));
    EXPECT_EQ(*small.find(q("2中1")), (SplitGroups{{1, 5}, {3}}));
    EXPECT_EQ(*small.find(q("3中2")), (SplitGroups{{1, 3}, {1, 5}, {3, 5}}));
    EXPECT_TRUE(log.contains("批量分割完成: 3个号码 -> 2种分割方式", LogLevel::INFO));

    EXPECT_TRUE(GoldenSplitService::batch_split({42}).empty());
    EXPECT_TRUE(log.contains("批量分割完成: 1个号码 -> 0种分割方式", LogLevel::INFO));
    EXPECT_TRUE(GoldenSplitService::batch_split({}).empty());

    EXPECT_EQ(GoldenSplitService::batch_split({1, 2, 3, 4, 5}).keys(),
              (std::vector<QString>{q("2中1"), q("3中2"), q("4中3"), q("5中4")}));

    const std::vector<int> pool = all_numbers();
    const BatchSplitResult all = GoldenSplitService::batch_split(pool);
    // The full pool reaches each type in SPLIT_TYPES, and the keys keep that list's order rather
    // than a sorted one, in which 10中9 would come before 2中1.
    EXPECT_EQ(all.keys(),
              std::vector<QString>(GoldenSplitService::SPLIT_TYPES.begin(), GoldenSplitService::SPLIT_TYPES.end()));
    for (const auto& [type, groups] : all)
        EXPECT_EQ(groups, GoldenSplitService::split_numbers(pool, type)) << type.toStdString();
    EXPECT_EQ(GoldenSplitService::SPLIT_TYPES.size(), 9);
}

TEST(GoldenSplit, ChecksAWinningNumber) {
    const SplitGroups groups = {{1, 3}, {1, 5}, {3, 5}};
    test::LogCapture log;

    // The input is trimmed and compared by value, so "003" finds 3, while the log keeps the text
    // with its zeros. Group indexes count from 0: 3 stands in groups 0 and 2, and two hits meet M
    // = 2.
    EXPECT_EQ(GoldenSplitService::verify_winning(groups, u"  003 ", q("3中2")), (WinningCheck{true, {0, 2}, 2}));
    EXPECT_TRUE(log.contains("验证中奖: 003 -> 3中2 -> 命中2组，要求2组 -> 中奖", LogLevel::INFO));
    EXPECT_EQ(GoldenSplitService::verify_winning(groups, u"7", q("3中2")), (WinningCheck{false, {}, 0}));
    EXPECT_TRUE(log.contains("验证中奖: 7 -> 3中2 -> 命中0组，要求2组 -> 未中奖", LogLevel::INFO));
    // Fewer groups than M: a hit that does not win.
    EXPECT_EQ(GoldenSplitService::verify_winning({{1}, {2}}, u"1", q("3中2")), (WinningCheck{false, {0}, 1}));

    log.clear();
    // A readable number outside the pool is an ordinary miss, logged as a check and not as an
    // invalid number.
    EXPECT_EQ(GoldenSplitService::verify_winning(groups, u"1234", q("3中2")), (WinningCheck{false, {}, 0}));
    EXPECT_TRUE(log.contains("验证中奖: 1234 -> 3中2 -> 命中0组", LogLevel::INFO));
    EXPECT_EQ(GoldenSplitService::verify_winning(groups, u"99999999999999999999999", q("3中2")),
              (WinningCheck{false, {}, 0}))
        << "a number beyond every range matches nothing";

    for (const char16_t* bad : {u"", u"  ", u"abc", u"1.5", u"1 2"}) {
        log.clear();
        EXPECT_EQ(GoldenSplitService::verify_winning(groups, bad, q("3中2")), (WinningCheck{false, {}, 0}));
        EXPECT_TRUE(log.contains("无效的开奖号码: ", LogLevel::ERROR));
    }

    log.clear();
    // Without a usable M there is no hit count to reach, so the two hits of 5 count as a win.
    EXPECT_EQ(GoldenSplitService::verify_winning(groups, u"5", q("abc")), (WinningCheck{true, {1, 2}, 2}));
    EXPECT_EQ(GoldenSplitService::verify_winning(groups, u"5", q("3中0")), (WinningCheck{true, {1, 2}, 2}));
    EXPECT_TRUE(log.records().empty()) << "an unreadable split type or M of 0 logs nothing";

    // With the split type left out or empty, the message drops both the type and the required
    // count. No hit is still no win, as -1 shows.
    EXPECT_EQ(GoldenSplitService::verify_winning(groups, u"3"), (WinningCheck{true, {0, 2}, 2}));
    EXPECT_TRUE(log.contains("验证中奖: 3 -> 命中2组", LogLevel::INFO));
    EXPECT_EQ(GoldenSplitService::verify_winning(groups, u"-1", q("")), (WinningCheck{false, {}, 0}));
    EXPECT_TRUE(log.contains("验证中奖: -1 -> 命中0组", LogLevel::INFO));
}

TEST(GoldenSplit, SplitsOnWorkerThreadsWhileTheGuiThreadParses) {
    const std::vector<int> pool = all_numbers();
    const BatchSplitResult expected = GoldenSplitService::batch_split(pool);
    QList<QFuture<BatchSplitResult>> runs;
    // Each run captures its own copy of the pool, so the workers share no input. The parsing loop
    // below runs on the test's thread while they may still be busy.
    for (int i = 0; i < 4; ++i) runs << QtConcurrent::run([pool] { return GoldenSplitService::batch_split(pool); });
    for (int i = 0; i < 200; ++i) ASSERT_EQ(GoldenSplitService::parse_numbers(u"1 2 3").numbers.size(), 3u);
    for (auto& run : runs) {
        // Waits for this run to finish, then compares it with the batch computed before the
        // workers were started.
        const BatchSplitResult got = run.result();
        ASSERT_EQ(got.keys(), expected.keys());
        for (const auto& [type, groups] : got) EXPECT_EQ(groups, *expected.find(type));
    }
}

}  // namespace
