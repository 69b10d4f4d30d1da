// The monitoring page's settings as its log line writes them.

#include "src/presentation/ui/components/notice_settings_drawer.h"

#include "src/presentation/ui/fluent/toggles.h"

#include <QGridLayout>
#include <QPointer>

#include <gtest/gtest.h>

namespace {

// The expected text has the form of a Python repr. The template holds an apostrophe and no double
// quote, so it is wrapped in double quotes, and its newline is written as a backslash and n. TRON1
// comes before Ethereum1 because the games keep their order of insertion; sorting the keys would
// swap them.
TEST(NoticeSettingsTest, TextQuotesAsPythonDoes) {
    NoticeSettings settings;
    settings.message_template = QStringLiteral("it's {彩种}\n第二行");
    settings.enabled_games.insert_or_assign(QStringLiteral("TRON1"), true);
    settings.enabled_games.insert_or_assign(QStringLiteral("Ethereum1"), false);
    EXPECT_EQ(settings.to_text(), QStringLiteral("{'message_template': \"it's {彩种}\\n第二行\", "
                                                 "'enabled_games': {'TRON1': True, 'Ethereum1': False}}"));

    // An unset template is left out entirely, while an empty game map is still written.
    EXPECT_EQ(NoticeSettings{}.to_text(), QStringLiteral("{'enabled_games': {}}"));
}

TEST(NoticeSettingsTest, NewGamesReplaceEveryCellOfTheDrawer) {
    NoticeSettingsDrawer drawer;
    drawer.set_games({{QStringLiteral("A"), QStringLiteral("甲")}, {QStringLiteral("B"), QString()}});
    ASSERT_EQ(drawer._game_switches.size(), 2u);
    // QPointer becomes null when its button is destroyed, so the later check fails if the old
    // switch is merely hidden or queued for deletion.
    QPointer<SwitchButton> old = *drawer._game_switches.find(QStringLiteral("A"));

    // The second entry has no game code and gets no cell, so the grid, the child search and the
    // settings each count one.
    drawer.set_games({{QStringLiteral("C"), QStringLiteral("丙")}, {QString(), QStringLiteral("无代码")}});
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(drawer._game_grid->count(), 1);
    EXPECT_EQ(drawer._game_container->findChildren<SwitchButton*>().size(), 1);
    EXPECT_EQ(drawer.get_settings().enabled_games.size(), 1u);
    EXPECT_TRUE(*drawer.get_settings().enabled_games.find(QStringLiteral("C")));
}

}  // namespace
