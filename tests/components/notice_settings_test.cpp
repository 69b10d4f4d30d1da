// The monitoring page's settings as its log line writes them.

#include "src/presentation/ui/components/notice_settings_drawer.h"

#include <gtest/gtest.h>

namespace {

TEST(NoticeSettingsTest, TextQuotesAsPythonDoes) {
    NoticeSettings settings;
    settings.message_template = QStringLiteral("it's {彩种}\n第二行");
    settings.enabled_games.insert_or_assign(QStringLiteral("TRON1"), true);
    settings.enabled_games.insert_or_assign(QStringLiteral("Ethereum1"), false);
    EXPECT_EQ(settings.to_text(), QStringLiteral("{'message_template': \"it's {彩种}\\n第二行\", "
                                                 "'enabled_games': {'TRON1': True, 'Ethereum1': False}}"));

    EXPECT_EQ(NoticeSettings{}.to_text(), QStringLiteral("{'enabled_games': {}}"));
}

}  // namespace
