// The kit's theme: the dark form of its colours and sheets, widgets' own sheets
// following every switch (and coming back as written), painted parts and the
// system's colour scheme.

#include "src/presentation/ui/fluent/fluent.h"
#include "tests/fluent/fluent_test_env.h"
#include "tests/support/test_support.h"

#include <QLabel>
#include <QSignalSpy>

namespace {

using fluent_test::KitTest;

class ThemeTest : public KitTest {
protected:
    // Each case starts light and leaves the theme the run had (a picture run may be dark).
    void SetUp() override { setTheme(Theme::LIGHT); }
    void TearDown() override {
        setSystemColorSchemeSourceForTests({});
        setTheme(run_theme_);
    }
    const Theme run_theme_ = currentTheme();
    static int lightness(const QColor& c) { return c.toHsl().lightness(); }
};

TEST_F(ThemeTest, DarkColoursKeepTextReadableAndAccentsAsTheyAre) {
    struct Case {
        QColor light;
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
        EXPECT_EQ(dark.alpha(), c.light.alpha());
    }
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
    const QString light = QStringLiteral(
        "QLabel#deadbe:hover { color: #000000; background-color: white; }\n"
        "StrongBodyLabel{color:#ff00aa00}\n"
        "QFrame{border: 1px solid rgba(0, 0, 0, 10); padding: 4px;}\n"
        "ComboBox::down-arrow { image: url(:/fluent/icons/chevron_down.svg); }");
    const QString dark = darkStyleSheet(light);
    EXPECT_TRUE(dark.startsWith("QLabel#deadbe:hover { color: ")) << dark.toStdString() << " (selectors stay)";
    EXPECT_FALSE(dark.contains("#000000"));
    EXPECT_FALSE(dark.contains("white"));
    EXPECT_TRUE(dark.contains("color:#ff")) << "an #AARRGGBB colour keeps its form and alpha: " << dark.toStdString();
    EXPECT_TRUE(dark.contains(QRegularExpression(R"(rgba\(\d+,\d+,\d+,10\))"))) << dark.toStdString();
    EXPECT_TRUE(dark.contains("padding: 4px"));
    EXPECT_TRUE(dark.contains("chevron_down_dark.svg"));
    EXPECT_EQ(darkStyleSheet(QString()), QString());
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
    for (const Case& c : {Case{true, true}, Case{false, false}, Case{std::nullopt, false}}) {
        setSystemColorSchemeSourceForTests([&c] { return c.system_dark; });
        setTheme(Theme::AUTO);
        EXPECT_EQ(currentTheme(), Theme::AUTO);
        EXPECT_EQ(isDarkTheme(), c.shown_dark);
    }
}

}  // namespace
