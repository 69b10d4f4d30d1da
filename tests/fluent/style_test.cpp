// The kit as a whole: class names that page sheets match, a shared sheet that
// never overrides what code sets, item colours that paint, icons and fonts.

#include "src/presentation/ui/fluent/fluent.h"
#include "tests/fluent/fluent_test_env.h"
#include "tests/support/window_snapshot.h"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPainter>

namespace {

using fluent_test::KitTest;

// Adds no state to KitTest: every test below builds its own widgets, so none depends on another
// having run.
class StyleTest : public KitTest {};

TEST_F(StyleTest, EveryKindIsAGlobalQObjectClassOnItsQtBase) {
    struct Case {
        QWidget* widget;
        const char* name;
        const char* base;
    };
    // Parent of every widget in the table; its destructor frees them when the test ends.
    QWidget host;
    const std::vector<Case> cases = {
        {new BodyLabel(&host), "BodyLabel", "QLabel"},
        {new CaptionLabel(&host), "CaptionLabel", "QLabel"},
        {new StrongBodyLabel(&host), "StrongBodyLabel", "QLabel"},
        {new SubtitleLabel(&host), "SubtitleLabel", "QLabel"},
        {new TitleLabel(&host), "TitleLabel", "QLabel"},
        {new PushButton(&host), "PushButton", "QPushButton"},
        {new PrimaryPushButton(&host), "PrimaryPushButton", "QPushButton"},
        {new PillPushButton(&host), "PillPushButton", "QPushButton"},
        {new HyperlinkButton(&host), "HyperlinkButton", "QPushButton"},
        {new ToolButton(&host), "ToolButton", "QToolButton"},
        {new ComboBox(&host), "ComboBox", "QComboBox"},
        {new EditableComboBox(&host), "EditableComboBox", "QComboBox"},
        {new LineEdit(&host), "LineEdit", "QLineEdit"},
        {new PlainTextEdit(&host), "PlainTextEdit", "QPlainTextEdit"},
        {new TextEdit(&host), "TextEdit", "QTextEdit"},
        {new TableWidget(&host), "TableWidget", "QTableWidget"},
        {new CardWidget(&host), "CardWidget", "QFrame"},
        {new ElevatedCardWidget(&host), "ElevatedCardWidget", "QFrame"},
        {new ProgressBar(&host), "ProgressBar", "QProgressBar"},
        {new CheckBox(&host), "CheckBox", "QCheckBox"},
        {new RadioButton(&host), "RadioButton", "QRadioButton"},
        {new Slider(&host), "Slider", "QSlider"},
        {new SwitchButton(&host), "SwitchButton", "QAbstractButton"},
        {new ScrollArea(&host), "ScrollArea", "QScrollArea"},
        {new SingleDirectionScrollArea(&host), "SingleDirectionScrollArea", "QScrollArea"},
        {new HorizontalSeparator(&host), "HorizontalSeparator", "QWidget"},
        {new FlyoutViewBase(&host), "FlyoutViewBase", "QWidget"},
    };
    for (const auto& c : cases) {
        // className() gives the bare name only for a class that has its own meta-object and sits
        // outside any namespace. Style sheet type selectors match on that name, so a class without
        // Q_OBJECT would report its Qt base and miss its rules.
        EXPECT_STREQ(c.widget->metaObject()->className(), c.name);
        EXPECT_TRUE(c.widget->inherits(c.base)) << c.name;
    }
    // Index 17 is ElevatedCardWidget, counted from zero, which must also be a CardWidget. Adding a
    // case above that row shifts the index.
    EXPECT_NE(qobject_cast<CardWidget*>(cases[17].widget), nullptr);
    EXPECT_TRUE(PillPushButton().isCheckable());
    EXPECT_FALSE(PillPushButton().isChecked());
}

TEST_F(StyleTest, SharedSheetLeavesCodeSetSizesAndFontsAlone) {
    QWidget host;
    // Sets the minimum first and polishes afterwards, because polishing is when a sheet's own
    // min-width or min-height would be written over the value set in code. Reading it back then
    // shows which of the two won.
    auto check_size = [&](QWidget* w, QSize min) {
        w->setMinimumSize(min);
        w->ensurePolished();
        host.show();
        EXPECT_EQ(w->minimumSize(), min) << w->metaObject()->className();
    };
    check_size(new ToolButton(FluentIcon::SYNC, &host), QSize(32, 32));
    check_size(new LineEdit(&host), QSize(120, 40));
    check_size(new ComboBox(&host), QSize(120, 40));
    check_size(new PushButton(QStringLiteral("上一页"), &host), QSize(150, 36));
    check_size(new PrimaryPushButton(QStringLiteral("保存"), &host), QSize(100, 28));
    check_size(new PillPushButton(QStringLiteral("📊 查看历史"), &host), QSize(80, 30));
    check_size(new CardWidget(&host), QSize(340, 96));
    check_size(new Slider(&host), QSize(160, 0));
    check_size(new BodyLabel(&host), QSize(60, 20));

    auto* body = new BodyLabel(QStringLiteral("当前彩种："), &host);
    // The size travels as a dynamic property; after polishing, both the property and the font's
    // real pixel size must still be 18.
    body->setProperty("pixelFontSize", 18);
    QFont pt13;
    // Given in points on purpose: pointSize() returns -1 for a font whose size was set in pixels,
    // so reading 13 back below shows that no pixel size from a sheet replaced it.
    pt13.setPointSize(13);
    pt13.setBold(false);
    auto* combo = new ComboBox(&host);
    combo->setFont(pt13);
    body->ensurePolished();
    combo->ensurePolished();
    EXPECT_EQ(body->font().pixelSize(), 18);
    EXPECT_EQ(body->property("pixelFontSize").toInt(), 18);
    EXPECT_EQ(combo->font().pointSize(), 13);
}

TEST_F(StyleTest, LightColorIsAnOwnRuleThatBeatsThePageLabelColour) {
    QWidget page;
    // This rule also matches StrongBodyLabel, since a type selector covers subclasses. Without a
    // colour rule of its own the label would turn out #1f2937.
    page.setStyleSheet(QStringLiteral("QLabel{color:#1f2937}"));
    auto* label = new StrongBodyLabel(QStringLiteral("运行中"), &page);
    label->setStyleSheet(QStringLiteral("StrongBodyLabel{font-size:14px;}"));
    label->setLightColor(QColor(0, 170, 0));
    // The colour is written with alpha first: opaque is ff, then 0, 170, 0 become 00, aa, 00,
    // giving #ff00aa00.
    EXPECT_TRUE(label->styleSheet().contains(QStringLiteral("color:#ff00aa00")));
    // The font rule set before the call must survive, so the colour is added to the label's sheet
    // and does not replace it.
    EXPECT_TRUE(label->styleSheet().contains(QStringLiteral("font-size:14px")));
    label->setLightColor(QColor(248, 125, 54));
    EXPECT_FALSE(label->styleSheet().contains(QStringLiteral("#ff00aa00")));
    // A second call has to swap the earlier colour rule for the new one. Were rules only appended,
    // the count would be 2 and the sheet would grow with each change of state.
    EXPECT_EQ(label->styleSheet().count(QStringLiteral("{color:")), 1);
    page.show();
    label->ensurePolished();
    // The palette takes on the sheet's colour when the label is polished, so it shows which rule
    // won and not just what the sheet text says.
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(248, 125, 54));
    EXPECT_EQ(label->lightColor(), QColor(248, 125, 54));
}

TEST_F(StyleTest, PageSheetsReachKitClassesByName) {
    QWidget page;
    // Two ways of matching are tried: the button by its own class name, the BodyLabel through its
    // base class QLabel.
    page.setStyleSheet(QStringLiteral("PushButton{color:#28a745} QLabel{color:#1f2937}"));
    auto* button = new PushButton(QStringLiteral("同步"), &page);
    auto* label = new BodyLabel(QStringLiteral("x"), &page);
    page.show();
    EXPECT_EQ(button->palette().color(QPalette::ButtonText), QColor(0x28, 0xa7, 0x45));
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(0x1f, 0x29, 0x37));
}

TEST_F(StyleTest, TableItemColourRolesPaint) {
    TableWidget table;
    table.setColumnCount(2);
    table.setRowCount(2);
    table.setAlternatingRowColors(true);
    // A blank text keeps glyphs out of the cell, so its centre pixel is pure background.
    auto* red = new QTableWidgetItem(QStringLiteral(" "));
    red->setBackground(QColor(255, 0, 0));
    table.setItem(0, 0, red);
    // Solid block characters give wide runs of the plain foreground colour, where ordinary strokes
    // might show only blended edge pixels.
    auto* text = new QTableWidgetItem(QStringLiteral("██████"));
    text->setForeground(QColor(Qt::darkMagenta));
    table.setItem(1, 1, text);
    table.resize(400, 200);
    table.show();
    const QImage img = table.grab().toImage();
    // visualItemRect is relative to the viewport, while the grab covers the whole table with its
    // headers and frame. Adding the viewport's position brings the cell into image coordinates.
    const QRect cell = table.visualItemRect(red).translated(table.viewport()->pos());
    EXPECT_EQ(img.pixelColor(cell.center()), QColor(255, 0, 0));
    const QRect other = table.visualItemRect(text).translated(table.viewport()->pos());
    bool magenta = false;
    // Scans the cell's middle row and stops at the first exact match; one pure pixel is enough to
    // show that the foreground role reached the painter.
    for (int x = other.left(); x < other.right() && !magenta; ++x)
        magenta = img.pixelColor(x, other.center().y()) == QColor(Qt::darkMagenta);
    EXPECT_TRUE(magenta);
}

// The x range of a header section's dark pixels (its text, and its arrow when drawn).
std::pair<int, int> ink_of(QHeaderView* header, int column) {
    // The grab and sectionViewportPosition share the viewport's coordinates, so no offset is
    // needed between them.
    const QImage shot = header->viewport()->grab().toImage();
    const int left = header->sectionViewportPosition(column);
    int first = -1;
    int last = -1;
    // The last pixel column and the two outer rows at top and bottom are left out, so a border
    // line drawn there is not taken for text.
    for (int x = left; x < left + header->sectionSize(column) - 1; ++x)
        for (int y = 2; y < shot.height() - 2; ++y)
            if (shot.pixelColor(x, y).lightness() < 140) {
                // Columns are visited from left to right, so first is set once and last keeps
                // moving. Both are offsets from the section's left edge, which lets results be
                // compared across sections.
                if (first < 0) first = x - left;
                last = x - left;
            }
    // A section without dark pixels gives {-1, -1}; the caller has to rule that out before working
    // with the range.
    return {first, last};
}

// A table that never sorts centres its headers' text over the whole section,
// sized to the text; one whose header shows arrows keeps their room beside
// every column's text, so the arrow never touches it.
TEST_F(StyleTest, ColumnHeadersKeepTheSortArrowsRoomOnlyWhileArrowsShow) {
    TableWidget table;
    table.setColumnCount(2);
    table.setHorizontalHeaderLabels({QStringLiteral("位置名称"), QStringLiteral("当前遗漏")});
    table.setRowCount(1);
    table.setItem(0, 0, new QTableWidgetItem(QStringLiteral("1")));
    table.setItem(0, 1, new QTableWidgetItem(QStringLiteral("2")));
    QHeaderView* header = table.horizontalHeader();
    // Column 0 takes its width from its content and shows how much room a header asks for; column
    // 1 is held at 84 so that only the arrow can change what is drawn in it.
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->resizeSection(1, 84);
    table.resize(400, 200);
    table.show();
    const int text = header->fontMetrics().horizontalAdvance(QStringLiteral("位置名称"));
    const auto [first, last] = ink_of(header, 0);
    ASSERT_GE(first, 0);
    // Ink runs a little narrower than the advance, which includes the blank space beside the
    // glyphs, hence the small allowance.
    EXPECT_GE(last - first + 3, text) << "the whole text";
    // Compares the gaps on both sides. In a section 80 wide with ink from 10 to 68, the left gap
    // is 10 and the right one 79 - 68 = 11, a difference of 1, which passes.
    EXPECT_LE(std::abs(first - (header->sectionSize(0) - 1 - last)), 3) << "centred: " << first << ".." << last;
    EXPECT_LE(header->sectionSize(0), text + 24) << "no room for an arrow that never shows";
    // Baseline for column 1, taken before any arrow is switched on.
    const auto [alone_first, alone_last] = ink_of(header, 1);

    header->setSortIndicatorShown(true);
    // The arrow starts on column 0, so column 1 shows only its text while already keeping the
    // arrow's room. The text may move, but an equal ink width proves it was not cut short.
    header->setSortIndicator(0, Qt::DescendingOrder);
    QApplication::processEvents();
    const auto [text_first, text_last] = ink_of(header, 1);
    EXPECT_EQ(text_last - text_first, alone_last - alone_first) << "the whole text beside the arrow's room";
    // Moving the arrow to column 1 must leave the left end of the ink in place and push only the
    // right end outwards, since the arrow is drawn after the text.
    header->setSortIndicator(1, Qt::DescendingOrder);
    QApplication::processEvents();
    const auto [sorted_first, sorted_last] = ink_of(header, 1);
    EXPECT_EQ(sorted_first, text_first) << "the text stays where it was when the arrow comes";
    EXPECT_GT(sorted_last, text_last + 2) << "an arrow drawn clear of the text";
    EXPECT_LT(sorted_last, header->sectionSize(1) - 1) << "inside its section";
    test::save_snapshot(header, "table_header_sorted");
}

TEST_F(StyleTest, TransparentBackgroundReplacesTheWidgetsSheet) {
    SingleDirectionScrollArea area;
    auto* inner = new QWidget;
    inner->setStyleSheet(QStringLiteral("QWidget{background:#ff0000}"));
    area.setWidget(inner);
    // Has to come after setWidget, because it also rewrites the inner widget's sheet. The red
    // background is gone afterwards, so styles meant to last must be set after this call.
    area.enableTransparentBackground();
    EXPECT_EQ(area.styleSheet(), QStringLiteral("QScrollArea{border: none; background: transparent}"));
    EXPECT_EQ(inner->styleSheet(), QStringLiteral("QWidget{background: transparent}"));
    // Built without a direction, the area scrolls vertically and turns the horizontal bar off; the
    // horizontal one below does the reverse.
    EXPECT_EQ(area.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    SingleDirectionScrollArea horizontal(nullptr, Qt::Horizontal);
    EXPECT_EQ(horizontal.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(StyleTest, TextOnlyToolButtonShowsItsText) {
    ToolButton copy;
    copy.setText(QStringLiteral("复制"));
    copy.setFixedHeight(28);
    copy.show();
    // A size hint narrower than the text would let a layout squeeze the button until its label is
    // cut off.
    EXPECT_GE(copy.sizeHint().width(), QFontMetrics(copy.font()).horizontalAdvance(QStringLiteral("复制")));
    const QImage img = copy.grab().toImage();
    // Each comparison adds 0 or 1, so this counts pixels darker than mid grey; the size hint alone
    // would not show that the text is painted.
    int dark = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) dark += qGray(img.pixel(x, y)) < 128;
    EXPECT_GT(dark, 10) << "the text is drawn";
}

TEST_F(StyleTest, BusyProgressBarAndPlainRange) {
    ProgressBar bar;
    bar.setRange(0, 100);
    bar.setValue(40);
    EXPECT_FALSE(bar.isBusy());
    // A range with equal ends at 0 is Qt's sign for a busy indicator. The busy state follows from
    // the range, whatever value was set before.
    bar.setRange(0, 0);
    EXPECT_TRUE(bar.isBusy());
}

TEST_F(StyleTest, EveryIconDrawsSomething) {
    // Walks the enum by casting integers, so the values must run without gaps from 0 and DELETE
    // must stay the last one; an icon placed after it would go untested.
    for (int i = 0; i <= int(FluentIcon::DELETE); ++i) {
        const QIcon icon = fluentIcon(FluentIcon(i));
        // A null icon ends the test here, as there would be nothing to rasterise; i in the message
        // tells which value failed.
        ASSERT_FALSE(icon.isNull()) << i;
        const QImage img = icon.pixmap(32, 32).toImage();
        // Counts pixels that are not fully transparent, whatever their colour, so light icons pass
        // as well as dark ones. An image file that loads but draws nothing stays at 0.
        int ink = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) ink += qAlpha(img.pixel(x, y)) > 0;
        EXPECT_GT(ink, 20) << fluentIconPath(FluentIcon(i)).toStdString();
    }
}

TEST_F(StyleTest, FontListLeadsWithAnInstalledCjkFamily) {
    const QStringList families = fluentFontFamilies();
    ASSERT_FALSE(families.isEmpty());
    const QStringList installed = QFontDatabase::families();
    // Whether the main check makes sense depends on the machine: with no family that covers
    // Simplified Chinese, the list could not lead with one, and the test is skipped.
    bool anyCjk = false;
    for (const QString& f : installed)
        anyCjk |= QFontDatabase::writingSystems(f).contains(QFontDatabase::SimplifiedChinese);
    if (!anyCjk) GTEST_SKIP() << "no CJK font on this machine";
    // The first family is the one tried first, so it must cover Chinese itself and not leave that
    // to a later entry.
    EXPECT_TRUE(QFontDatabase::writingSystems(families.first()).contains(QFontDatabase::SimplifiedChinese))
        << families.first().toStdString();
    EXPECT_TRUE(QFontMetrics(fluentFont(14)).inFont(QChar(0x5F00)));  // 开
}

// Every kind on one card, for looking at the kit as a whole: each gets the
// room it asks for and shows its whole text.
TEST_F(StyleTest, GalleryGivesEveryKindItsRoomAndItsText) {
    QWidget window;
    window.setStyleSheet(QStringLiteral("#gallery{background:#f9f9f9}"));
    // Must match the #gallery selector above, or the background rule applies to nothing.
    window.setObjectName("gallery");
    auto* grid = new QGridLayout(&window);
    grid->setContentsMargins(24, 24, 24, 24);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(12);
    // Advanced by the row++ in the last widget of each grid row, so a widget added to a row has to
    // go before that one or take over the increment.
    int row = 0;
    grid->addWidget(new TitleLabel(QStringLiteral("组件一览"), &window), row++, 0, 1, 4);
    grid->addWidget(new SubtitleLabel(QStringLiteral("副标题 Subtitle"), &window), row, 0);
    grid->addWidget(new StrongBodyLabel(QStringLiteral("强调正文"), &window), row, 1);
    grid->addWidget(new BodyLabel(QStringLiteral("正文 0123456789"), &window), row, 2);
    grid->addWidget(new CaptionLabel(QStringLiteral("说明文字"), &window), row++, 3);
    grid->addWidget(new PushButton(FluentIcon::SYNC, QStringLiteral("同步数据"), &window), row, 0);
    grid->addWidget(new PrimaryPushButton(FluentIcon::SAVE, QStringLiteral("保存"), &window), row, 1);
    auto* pill = new PillPushButton(QStringLiteral("📊 查看历史"), &window);
    pill->setChecked(true);
    grid->addWidget(pill, row, 2);
    grid->addWidget(new HyperlinkButton(QStringLiteral("查看详情"), &window), row++, 3);
    auto* combo = new ComboBox(&window);
    combo->addItem(QStringLiteral("以太坊分分彩"));
    grid->addWidget(combo, row, 0);
    auto* edit = new LineEdit(&window);
    edit->setPlaceholderText(QStringLiteral("搜索条件"));
    grid->addWidget(edit, row, 1);
    auto* sw = new SwitchButton(&window);
    sw->setChecked(true);
    grid->addWidget(sw, row, 2);
    auto* tools = new QHBoxLayout;
    for (auto icon : {FluentIcon::SYNC, FluentIcon::MINIMIZE, FluentIcon::CLOSE, FluentIcon::SETTING})
        tools->addWidget(new ToolButton(icon, &window));
    grid->addLayout(tools, row++, 3);
    auto* check = new CheckBox(QStringLiteral("启用"), &window);
    check->setChecked(true);
    grid->addWidget(check, row, 0);
    auto* radio = new RadioButton(QStringLiteral("最近一月"), &window);
    radio->setChecked(true);
    grid->addWidget(radio, row, 1);
    auto* slider = new Slider(Qt::Horizontal, &window);
    slider->setRange(0, 100);
    slider->setValue(60);
    grid->addWidget(slider, row, 2);
    auto* progress = new ProgressBar(&window);
    progress->setValue(45);
    grid->addWidget(progress, row++, 3);
    grid->addWidget(new HorizontalSeparator(&window), row++, 0, 1, 4);
    auto* card = new CardWidget(&window);
    auto* cardLay = new QVBoxLayout(card);
    cardLay->addWidget(new StrongBodyLabel(QStringLiteral("卡片"), card));
    cardLay->addWidget(new BodyLabel(QStringLiteral("卡片里的正文"), card));
    // The card fills columns 0 and 1 and leaves row unchanged, because the table shares the row in
    // columns 2 and 3 and advances it.
    grid->addWidget(card, row, 0, 1, 2);
    auto* table = new TableWidget(&window);
    table->setColumnCount(3);
    table->setRowCount(3);
    table->setHorizontalHeaderLabels({QStringLiteral("期号"), QStringLiteral("号码"), QStringLiteral("时间")});
    table->setAlternatingRowColors(true);
    table->verticalHeader()->hide();
    for (int r = 0; r < 3; ++r) {
        table->setItem(r, 0, new QTableWidgetItem(QStringLiteral("2025010%1").arg(r)));
        table->setItem(r, 1, new QTableWidgetItem(QStringLiteral("4,0,5,5,2")));
        table->setItem(r, 2, new QTableWidgetItem(QStringLiteral("21:15")));
    }
    // The item has to exist already: item() returns null for a cell that was never filled, so this
    // follows the loop.
    table->item(1, 1)->setForeground(Qt::red);
    table->setMinimumHeight(150);
    grid->addWidget(table, row++, 2, 1, 2);
    window.resize(980, 520);
    window.show();
    test::save_snapshot(&window, QStringLiteral("kit_gallery"));
    // A top-level layout does not let its window go below the minimum its contents need. If the
    // widgets asked for more than 980 x 520, the window would have grown and this would fail.
    EXPECT_EQ(window.size(), QSize(980, 520));
    // Direct children are the 23 widgets placed above; labels inside the card and the inner parts
    // of the table are left out.
    const QList<QWidget*> kinds = window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // Keeps the loop below from passing merely because the search found few widgets or none.
    ASSERT_GE(kinds.size(), 20);
    for (QWidget* w : kinds) {
        // A widget with no minimum of its own may report an invalid size of -1 by -1, which any
        // real size satisfies.
        const QSize least = w->minimumSizeHint();
        EXPECT_TRUE(w->width() >= least.width() && w->height() >= least.height())
            << w->metaObject()->className() << " " << w->width() << "x" << w->height() << " < " << least.width() << "x"
            << least.height();
    }
    // This search goes through all levels, so the card's labels are checked too. contentsRect
    // leaves out margins and frame, so the text is measured against the room it really has.
    for (QLabel* label : window.findChildren<QLabel*>())
        EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()))
            << label->text().toStdString();
    // Also recursive. A button without text, such as the icon-only tool buttons, has an advance of
    // 0 and passes at any width.
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>())
        EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()))
            << button->text().toStdString();
}

}  // namespace
