// The kit's theme: the dark form of its colours and sheets, widgets' own sheets
// following every switch (and coming back as written), painted parts and the
// system's colour scheme.

#include "src/presentation/ui/fluent/fluent.h"
#include "tests/fluent/fluent_test_env.h"
#include "tests/support/test_support.h"

#include <QHeaderView>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableWidgetItem>

namespace {

using fluent_test::KitTest;

// The theme, the application palette and the system scheme source are shared by the whole process,
// so a case sets what it needs and the fixture undoes it, whatever order the cases run in.
class ThemeTest : public KitTest {
protected:
    // Each case starts light and leaves the theme the run had (a picture run may be dark).
    void SetUp() override { setTheme(Theme::LIGHT); }
    void TearDown() override {
        // The source is dropped before the theme comes back: the last case's source refers to a
        // loop variable that is gone by now, and restoring an AUTO theme could ask it.
        setSystemColorSchemeSourceForTests({});
        setTheme(run_theme_);
    }
    // Read while the fixture is constructed, before SetUp switches to light, so it holds the run's
    // own theme. gtest builds a new fixture for each case.
    const Theme run_theme_ = currentTheme();
    // HSL lightness from 0 to 255, the mean of the strongest and weakest channel: #009faa gives
    // (170 + 0) / 2 = 85, hence the 84 to 85 window for the accent below.
    static int lightness(const QColor& c) { return c.toHsl().lightness(); }
};

TEST_F(ThemeTest, DarkColoursKeepTextReadableAndAccentsAsTheyAre) {
    struct Case {
        QColor light;
        // The role decides the direction: white goes dark as a fill but stays at 255 as text.
        ColorRole role;
        int min_lightness;
        int max_lightness;
    };
    const Case cases[] = {
        {QColor("#ffffff"), ColorRole::Fill, 0, 40},       // a white card turns dark
        {QColor("#f3f3f3"), ColorRole::Fill, 0, 50},       // and keeps below white's neighbours
        {QColor("#000000"), ColorRole::Text, 200, 255},    // black text turns light
        {QColor("#1f2937"), ColorRole::Text, 170, 255},    // so does near-black
        {QColor("#15803D"), ColorRole::Text, 150, 255},    // coloured text lightens
        {QColor("#ffffff"), ColorRole::Text, 255, 255},    // white text stays
        {QColor("#009faa"), ColorRole::Fill, 84, 85},      // the accent fill stays
        {QColor(0, 0, 0, 20), ColorRole::Fill, 200, 255},  // a dark veil becomes a light one
    };
    for (const Case& c : cases) {
        const QColor dark = darkColor(c.light, c.role);
        EXPECT_GE(lightness(dark), c.min_lightness) << c.light.name(QColor::HexArgb).toStdString();
        EXPECT_LE(lightness(dark), c.max_lightness) << c.light.name(QColor::HexArgb).toStdString();
        // Only the colour may change. The veil's alpha of 20 must survive, or a faint overlay
        // would cover what lies under it.
        EXPECT_EQ(dark.alpha(), c.light.alpha());
    }
    // No role is passed here, and the colour is taken as a surface: as text, white would stay at
    // 255 and could not be the lower one.
    EXPECT_LT(lightness(darkColor(QColor("#ffffff"))), lightness(darkColor(QColor("#e5e5e5"))))
        << "surfaces keep their order: white is the deepest";
    // Disabled and secondary greys stay dimmer than body text.
    const int body = lightness(darkColor(QColor("#000000"), ColorRole::Text));
    const int secondary = lightness(darkColor(QColor("#6b7280"), ColorRole::Text));
    const int disabled = lightness(darkColor(QColor("#a2a2a2"), ColorRole::Text));
    EXPECT_GT(body, secondary);
    EXPECT_GT(secondary, disabled);
    EXPECT_GT(disabled, lightness(darkColor(QColor("#ffffff"))) + 40) << "but still reads on the surface";
}

TEST_F(ThemeTest, ADarkSheetRewritesColoursOnlyAndKeepsHowTheyAreWritten) {
    // Each rule holds a trap for a plain search and replace: an object name made of six hex
    // digits, a colour name, an eight-digit colour with alpha in front, an rgba() with a small
    // alpha, and an icon path.
    const QString light = QStringLiteral(
        "QLabel#deadbe:hover { color: #000000; background-color: white; }\n"
        "StrongBodyLabel{color:#ff00aa00}\n"
        "QFrame{border: 1px solid rgba(0, 0, 0, 10); padding: 4px;}\n"
        "ComboBox::down-arrow { image: url(:/fluent/icons/chevron_down.svg); }");
    const QString dark = darkStyleSheet(light);
    EXPECT_TRUE(dark.startsWith("QLabel#deadbe:hover { color: ")) << dark.toStdString() << " (selectors stay)";
    EXPECT_FALSE(dark.contains("#000000"));
    EXPECT_FALSE(dark.contains("white"));
    // Without a space after the colon this matches the StrongBodyLabel rule only, whose leading ff
    // is the alpha and not the red channel.
    EXPECT_TRUE(dark.contains("color:#ff")) << "an #AARRGGBB colour keeps its form and alpha: " << dark.toStdString();
    // The three channels may take any value, but the alpha must still be 10. The pattern also
    // fixes the rewritten form, which has no spaces after the commas.
    EXPECT_TRUE(dark.contains(QRegularExpression(R"(rgba\(\d+,\d+,\d+,10\))"))) << dark.toStdString();
    EXPECT_TRUE(dark.contains("padding: 4px"));
    EXPECT_TRUE(dark.contains("chevron_down_dark.svg"));
    EXPECT_EQ(darkStyleSheet(QString()), QString());
}

// Coloured text on its own light fill (a page's tinted button, a table cell):
// the dark look keeps the pair as far apart as the light one does.
struct TextOnFill {
    const char* where;
    QColor text;
    QColor fill;
};
// A row's index names its picture in the table case below, so add new rows at the end to keep the
// existing names.
const TextOnFill kTextsOnFills[] = {
    {"golden split 复制 button", QColor("#3730a3"), QColor("#e0e7ff")},
    {"preset positions in the table", QColor(Qt::blue), QColor(Qt::white)},
    {"risk 中 on the pattern page", QColor("#B45309"), QColor("#FEF3C7")},
    {"risk 高", QColor("#B91C1C"), QColor("#FEE2E2")},
    {"white on the accent", QColor(Qt::white), QColor("#009faa")},
};

// Readable text (4.5:1 in the light look) asks for 5.5:1 to 7:1 on the dark fills.
double wanted_contrast(const TextOnFill& c) {
    // Blue on white is about 8.6:1 by the WCAG formula and is capped to 7, so 6.99 is asked; a
    // pair at 5:1 is raised to 5.49. White on the accent, about 3.2:1, only has to keep its own
    // ratio. The 0.01 is slack for rounding.
    const double light = contrastRatio(c.text, c.fill);
    return (light >= 4.5 ? std::clamp(light, 5.5, 7.0) : light) - 0.01;
}

TEST_F(ThemeTest, ColouredTextStandsOffItsFillAsInTheLightLook) {
    for (const TextOnFill& c : kTextsOnFills) {
        SCOPED_TRACE(c.where);
        // The fill is darkened first, because the text is then chosen against that dark fill and
        // not on its own.
        const QColor dark_fill = darkColor(c.fill);
        EXPECT_GE(contrastRatio(darkTextOn(c.text, c.fill, dark_fill), dark_fill), wanted_contrast(c));

        // The same pair written as one rule of a sheet.
        const QString light = "QPushButton {\n    background-color: " + c.fill.name() +
                              ";\n    color: " + c.text.name() +
                              ";\n}\nQPushButton:hover { background-color: #c7d2fe; }";
        const QString dark = darkStyleSheet(light);
        // The leading \s keeps this from matching inside "background-color:", where a hyphen comes
        // before "color". Both patterns take the first match, so the hover rule's fill is not
        // picked up.
        const QRegularExpressionMatch text = QRegularExpression(R"(\scolor: (#[0-9a-f]{6}))").match(dark);
        const QRegularExpressionMatch fill = QRegularExpression(R"(background-color: (#[0-9a-f]{6}))").match(dark);
        ASSERT_TRUE(text.hasMatch() && fill.hasMatch()) << dark.toStdString();
        EXPECT_EQ(fill.captured(1), dark_fill.name());
        EXPECT_GE(contrastRatio(QColor(text.captured(1)), QColor(fill.captured(1))), wanted_contrast(c))
            << dark.toStdString();
    }
    EXPECT_EQ(darkTextOn(Qt::white, QColor("#009faa"), QColor("#009faa")), QColor(Qt::white)) << "white stays";
}

TEST_F(ThemeTest, ColouredCellTextReadsOnTheDarkTable) {
    // What the table paints, as a user sees it: the text's ink against its cell.
    setTheme(Theme::DARK);
    for (const TextOnFill& c : kTextsOnFills) {
        SCOPED_TRACE(c.where);
        TableWidget table;
        table.setColumnCount(1);
        table.setRowCount(1);
        table.horizontalHeader()->hide();
        table.verticalHeader()->hide();
        table.setShowGrid(false);
        table.setColumnWidth(0, 200);
        table.setRowHeight(0, 60);
        table.resize(220, 80);
        // Solid blocks at 40 pixels leave areas fully covered by ink, so the measured contrast is
        // that of the text colour and not of a blended glyph edge.
        auto* item = new QTableWidgetItem(QStringLiteral("■■■"));
        QFont font = table.font();
        font.setPixelSize(40);
        item->setFont(font);
        item->setForeground(c.text);
        // A white fill is left to the table's own background, so that row checks the text against
        // the default dark surface and not against an item brush.
        if (c.fill != QColor(Qt::white)) item->setBackground(c.fill);
        table.setItem(0, 0, item);
        table.show();
        // visualItemRect() answers in viewport coordinates while the grab covers the whole table,
        // so the rectangle is shifted by the viewport's position.
        const QRect cell = table.visualItemRect(item).translated(table.viewport()->pos());
        const QImage shot = table.grab().toImage();
        const QColor ground = shot.pixelColor(cell.left() + 2, cell.top() + 2);
        // 1.0 is the ratio of two equal colours, the lowest there is. The pixel furthest from the
        // ground is taken as the ink.
        double best = 1.0;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x)
                best = std::max(best, contrastRatio(shot.pixelColor(x, y), ground));
        EXPECT_GE(best, wanted_contrast(c)) << "ground " << ground.name().toStdString();
        test::save_snapshot(&table, QStringLiteral("kit_dark_cell_%1").arg(&c - kTextsOnFills));
    }
}

TEST_F(ThemeTest, TheTrayBalloonsRulesKeepTheirLightColours) {
    // Qt paints the balloon pale yellow in both looks: its text stays dark.
    const QString light = QStringLiteral("QBalloonTip QLabel { color: #1b1b1b; }\nQLabel { color: #1b1b1b; }");
    const QString dark = darkStyleSheet(light);
    EXPECT_TRUE(dark.startsWith("QBalloonTip QLabel { color: #1b1b1b; }")) << dark.toStdString();
    EXPECT_FALSE(dark.endsWith("QLabel { color: #1b1b1b; }")) << dark.toStdString();
    EXPECT_TRUE(fluentStyleSheet().contains("QBalloonTip QLabel")) << "the shared sheet has the rule";
}

TEST_F(ThemeTest, OwnSheetsFollowEverySwitchAndComeBackAsWritten) {
    const QString written = QStringLiteral("QLabel{color:#1f2937;background-color:#ffffff;}");
    QWidget host;
    auto* label = new QLabel(QStringLiteral("文本"), &host);
    label->setStyleSheet(written);
    host.show();
    QSignalSpy switched(&fluentThemeSignals(), &FluentThemeSignals::themeChanged);

    setTheme(Theme::DARK);
    EXPECT_TRUE(isDarkTheme());
    // Checked with no wait: setTheme() has to restyle existing widgets before it returns.
    EXPECT_EQ(label->styleSheet(), darkStyleSheet(written));
    EXPECT_LT(lightness(QApplication::palette().color(QPalette::Window)), 60);
    ASSERT_EQ(switched.count(), 1);
    EXPECT_TRUE(switched[0][0].toBool());

    // A sheet written while dark gets its dark form too, and so does a new widget's.
    const QString later = QStringLiteral("QLabel{color:#374151;}");
    label->setStyleSheet(later);
    auto* added = new QLabel(QStringLiteral("新"), &host);
    added->setStyleSheet(written);
    added->show();
    // A sheet set while dark may be converted later, from the event loop, so this waits where the
    // switch above did not.
    EXPECT_TRUE(test::spin_until([&] {
        return label->styleSheet() == darkStyleSheet(later) && added->styleSheet() == darkStyleSheet(written);
    }));

    setTheme(Theme::LIGHT);
    EXPECT_FALSE(isDarkTheme());
    EXPECT_EQ(label->styleSheet(), later) << "the light sheet is the one the code wrote last";
    EXPECT_EQ(added->styleSheet(), written);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).lightness() > 200, true);
}

TEST_F(ThemeTest, PaintedPartsAndIconsTakeTheDarkColours) {
    QWidget host;
    host.resize(400, 200);
    auto* card = new HorizontalSeparator(&host);
    card->setGeometry(0, 0, 400, 10);
    // The icon is made once, in the light theme, and reused after the switch, so it must pick its
    // colour when a pixmap is asked for.
    const QIcon icon = fluentIcon(FluentIcon::HOME);
    auto darkest_ink = [&] {
        const QImage img = icon.pixmap(QSize(48, 48)).toImage();
        int best = 255;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(img.pixel(x, y)) > 200) best = std::min(best, QColor(img.pixel(x, y)).lightness());
        return best;
    };
    EXPECT_LT(darkest_ink(), 60) << "light theme: a dark glyph";
    setTheme(Theme::DARK);
    EXPECT_GT(darkest_ink(), 150) << "dark theme: a light glyph";
    EXPECT_TRUE(themedColor(QColor(Qt::white)).lightness() < 60);
}

TEST_F(ThemeTest, FollowingTheSystemUsesItsSchemeAndLightWhereItSaysNothing) {
    struct Case {
        std::optional<bool> system_dark;
        bool shown_dark;
    };
    // The second round sets AUTO while AUTO is already on and expects dark to become light, so
    // setTheme() must ask the source again even when the choice is unchanged.
    for (const Case& c : {Case{true, true}, Case{false, false}, Case{std::nullopt, false}}) {
        setSystemColorSchemeSourceForTests([&c] { return c.system_dark; });
        setTheme(Theme::AUTO);
        // currentTheme() gives the choice as made, AUTO, while isDarkTheme() gives what it
        // resolves to.
        EXPECT_EQ(currentTheme(), Theme::AUTO);
        EXPECT_EQ(isDarkTheme(), c.shown_dark);
    }
}

}  // namespace
