// The combo box's first-item rule: handlers connected by the pages rely on the
// first item becoming current inside addItem, before its data is stored.

#include "src/presentation/ui/fluent/combo_box.h"
#include "src/presentation/ui/fluent/toggles.h"
#include "tests/fluent/fluent_test_env.h"
#include "tests/support/test_support.h"
#include "tests/support/window_snapshot.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <functional>
#include <string>
#include <vector>

namespace {

using fluent_test::KitTest;

// What a handler sees at each emission: the signal, its argument, and the
// current item's data at that moment.
struct Seen {
    std::string signal;
    // Holds either signal's argument as text, so an index goes through QString::number: 0 is kept
    // as "0", and the -1 of an emptied box as "-1".
    QString argument;
    // Invalid when the item has no data yet, which is how the tests tell an emission that came
    // before setItemData from one that came after it.
    QVariant data;
};

class ComboBoxTest : public KitTest {
protected:
    // Both handlers read the box while the signal is still being delivered, so an entry holds the
    // state inside the call, not after it. The box is the connection's context and is declared in
    // the test body, so the connections end before the fixture that owns `seen` does.
    void record(ComboBox& box) {
        QObject::connect(&box, &QComboBox::currentIndexChanged, &box, [this, &box](int i) {
            seen.push_back({"index", QString::number(i), box.itemData(i)});
        });
        QObject::connect(&box, &QComboBox::currentTextChanged, &box, [this, &box](const QString& t) {
            seen.push_back({"text", t, box.currentData()});
        });
    }
    // In order of emission. Tests clear it just before the step they examine, so that earlier
    // setup does not count.
    std::vector<Seen> seen;
};

struct FirstItemCase {
    const char* name;
    // Runs before the recorder is connected, so signals raised by the preparation itself are not
    // recorded.
    std::function<void(ComboBox&)> prepare;
};

// A stock QComboBox with a placeholder text stays at index -1 when its first item arrives. This
// box must select item 0 in all three cases, since handlers rely on that emission.
TEST_F(ComboBoxTest, FirstItemBecomesCurrentInsideAddItemBeforeItsDataWithAnyShownText) {
    const std::vector<FirstItemCase> cases = {
        {"plain", [](ComboBox&) {}},
        {"placeholder", [](ComboBox& b) { b.setPlaceholderText(QStringLiteral("请选择彩种")); }},
        {"shown text", [](ComboBox& b) { b.setText(QStringLiteral("双色球")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComboBox box;
        c.prepare(box);
        record(box);
        seen.clear();
        box.addItem(QStringLiteral("以太坊分分彩"));
        // Both signals fired inside addItem, index first, and no data existed yet.
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].signal, "index");
        EXPECT_EQ(seen[0].argument, "0");
        EXPECT_FALSE(seen[0].data.isValid());
        EXPECT_EQ(seen[1].signal, "text");
        EXPECT_EQ(seen[1].argument, QStringLiteral("以太坊分分彩"));
        // Storing the data afterwards must leave the selection alone. A handler that read the data
        // during addItem saw an invalid value, and it can be read from here on.
        box.setItemData(0, QStringLiteral("Ethereum1"));
        EXPECT_EQ(box.currentIndex(), 0);
        EXPECT_EQ(box.currentData().toString(), QStringLiteral("Ethereum1"));

        // Later items, and re-selecting the current index, emit nothing.
        seen.clear();
        box.addItem(QStringLiteral("TRON 分分快三"), QStringLiteral("TRON1"));
        box.setCurrentIndex(0);
        EXPECT_TRUE(seen.empty());
        EXPECT_EQ(box.currentIndex(), 0);
    }
}

// Counterpart to the case above: data passed to addItem itself is already stored when the index
// signal fires, even with a placeholder set.
TEST_F(ComboBoxTest, AddItemWithDataCarriesTheDataAtTheEmission) {
    ComboBox box;
    box.setPlaceholderText(QStringLiteral("请选择"));
    record(box);
    box.addItem(QStringLiteral("万位"), QStringLiteral("pos0"));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].data.toString(), QStringLiteral("pos0"));
}

TEST_F(ComboBoxTest, ClearEmitsOnlyWhenItemsWereThere) {
    ComboBox box;
    record(box);
    box.clear();
    EXPECT_TRUE(seen.empty());

    box.addItem(QStringLiteral("a"));
    box.addItem(QStringLiteral("b"));
    seen.clear();
    box.clear();
    ASSERT_EQ(seen.size(), 2u);
    // Clearing two items gives one pair of signals, not one per item: index "-1" first, then the
    // empty text.
    EXPECT_EQ(seen[0].argument, "-1");
    EXPECT_EQ(seen[1].argument, QString());
    // Emptied and filled again: the first item is current once more.
    seen.clear();
    box.addItem(QStringLiteral("c"));
    EXPECT_EQ(box.currentIndex(), 0);
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(ComboBoxTest, ShownTextIsNoItemAndGivesWayToTheFirstItem) {
    ComboBox box;
    // On a box that is not editable, setText ends up as the placeholder. The text is visible, yet
    // count, index, current text and data all still report an empty box.
    box.setText(QStringLiteral("双色球"));
    EXPECT_EQ(box.count(), 0);
    EXPECT_EQ(box.currentIndex(), -1);
    EXPECT_EQ(box.currentText(), QString());
    EXPECT_FALSE(box.currentData().isValid());
    EXPECT_EQ(box.placeholderText(), QStringLiteral("双色球"));

    box.addItem(QStringLiteral("以太坊分分彩"));
    EXPECT_EQ(box.currentText(), QStringLiteral("以太坊分分彩"));
}

TEST_F(ComboBoxTest, FindDataAndFindTextMatchExactly) {
    ComboBox box;
    box.addItem(QStringLiteral("10期"), 10);
    box.addItem(QStringLiteral("100期"), 100);
    EXPECT_EQ(box.findText(QStringLiteral("100期")), 1);
    // "10" is the beginning of both item texts, so a prefix or substring match would return 0
    // here. An exact match finds nothing and returns -1.
    EXPECT_EQ(box.findText(QStringLiteral("10")), -1);
    EXPECT_EQ(box.findData(10), 0);
    EXPECT_EQ(box.findData(1000), -1);
    box.setCurrentText(QStringLiteral("100期"));
    EXPECT_EQ(box.currentIndex(), 1);
}

TEST_F(ComboBoxTest, BlockedSignalsStaySilentAcrossTheFirstItem) {
    ComboBox box;
    record(box);
    // Blocking silences the signals but not the selection: index 0 is still set, so code that
    // fills a box this way has to read the current item itself.
    box.blockSignals(true);
    box.addItem(QStringLiteral("a"));
    box.blockSignals(false);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(box.currentIndex(), 0);
}

TEST_F(ComboBoxTest, EditableBoxEditsItsTextAndReportsTypingAndSelection) {
    EditableComboBox box;
    QSignalSpy texts(&box, &QComboBox::currentTextChanged);
    // Here setText fills the line edit, so currentText returns it, unlike the plain box, where it
    // stays empty. In both, no item is added.
    box.setText(QStringLiteral("10000期"));
    EXPECT_EQ(box.currentText(), QStringLiteral("10000期"));
    EXPECT_EQ(box.count(), 0);

    box.addItem(QStringLiteral("100期"));
    box.addItem(QStringLiteral("500期"));
    EXPECT_EQ(box.currentIndex(), 0);
    box.setCurrentIndex(1);
    EXPECT_EQ(box.currentText(), QStringLiteral("500期"));

    texts.clear();
    box.lineEdit()->clear();
    QTest::keyClicks(box.lineEdit(), QStringLiteral("77"));
    EXPECT_EQ(box.currentText(), QStringLiteral("77"));
    // A lower bound: the two keystrokes alone give "7" and "77", and emptying the line edit
    // beforehand may add another emission.
    ASSERT_GE(texts.count(), 2);
    EXPECT_EQ(texts.last().at(0).toString(), QStringLiteral("77"));
    // Typing never adds an item.
    QTest::keyClick(box.lineEdit(), Qt::Key_Return);
    // A stock editable QComboBox would append the typed "77" as a third item on Return.
    EXPECT_EQ(box.count(), 2);
    EXPECT_EQ(box.findText(QStringLiteral("500期")), 1);
}

}  // namespace

namespace {

// A wheel notch over the middle of `w`; whether it was taken.
bool turn_wheel(QWidget* w) {
    const QPointF at = QRectF(w->rect()).center();
    // An angle delta of -120 is one notch towards the user, which moves a combo box to its next
    // item.
    QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // Delivered synchronously, so the accepted flag is final when the call returns.
    QApplication::sendEvent(w, &wheel);
    return wheel.isAccepted();
}

}  // namespace

TEST_F(ComboBoxTest, TheDropDownListStaysReadableUnderAPageSheetThatClearsBackgrounds) {
    QWidget page;
    page.setStyleSheet(QStringLiteral("QWidget{background: transparent}"));  // as a scroll page's content
    auto* box = new ComboBox(&page);
    box->addItems({QStringLiteral("全部"), QStringLiteral("1星"), QStringLiteral("2星")});
    page.resize(300, 200);
    page.show();
    box->showPopup();
    QAbstractItemView* list = box->view();
    ASSERT_TRUE(test::spin_until([&] { return list->isVisible(); }));
    // The popup's container, the list and its viewport can each paint a background, so the page's
    // transparent rule must be defeated on all three.
    for (QWidget* w : {list->parentWidget(), static_cast<QWidget*>(list), list->viewport()}) {
        const QColor fill = w->palette().color(w->backgroundRole());
        EXPECT_EQ(fill.alpha(), 255) << w->metaObject()->className();
        EXPECT_GT(fill.lightness(), 200) << w->metaObject()->className();
    }
    EXPECT_EQ(list->palette().color(QPalette::Text), QColor(Qt::black));
    box->hidePopup();
}

TEST_F(ComboBoxTest, EveryDropDownListHasRoomyRowsAndShowsAllFifteenOrAScrollBar) {
    // Page sheets as the pages write them: one restyles every combo box, one clears backgrounds.
    const QString sheets[] = {
        QString(),
        QStringLiteral("QWidget{background: transparent}"),
        QStringLiteral("QLineEdit, QComboBox {border: 2px solid #e5e7eb; padding: 8px 12px; font-size: 14px;}"),
    };
    struct Case {
        int items;
        bool scrolls;
    };
    for (const QString& sheet : sheets) {
        // Below the limit, exactly at it, and well beyond it. The limit itself must still fit
        // without a scroll bar.
        for (const Case c : {Case{13, false}, Case{ComboBox::kMaxVisibleItems, false}, Case{40, true}}) {
            QWidget page;
            page.setStyleSheet(sheet);
            auto* box = new ComboBox(&page);
            for (int i = 0; i < c.items; ++i) box->addItem(QStringLiteral("五星 (5星) ") + QString::number(i));
            page.resize(300, 200);
            page.show();
            box->showPopup();
            QAbstractItemView* list = box->view();
            ASSERT_TRUE(test::spin_until([&] { return list->isVisible(); }));
            const std::string what = sheet.toStdString() + " / " + std::to_string(c.items);
            const QRect first = list->visualRect(list->model()->index(0, 0));
            EXPECT_GE(first.height(), 32) << what;
            const QRect last = list->visualRect(list->model()->index(c.items - 1, 0));
            // visualRect is in viewport coordinates, so with 40 items the last row lies outside
            // the viewport rectangle, while with 13 it must be wholly inside.
            EXPECT_EQ(list->viewport()->rect().contains(last), !c.scrolls) << what;
            QScrollBar* bar = list->verticalScrollBar();
            EXPECT_EQ(bar->isVisible(), c.scrolls) << what;
            if (c.scrolls) {
                // The bar is seen: its handle stands out from its groove and from the list.
                const QImage shot = bar->grab().toImage();
                EXPECT_GE(bar->width(), 8) << what;
                const QColor groove = shot.pixelColor(shot.width() / 2, shot.height() - 4);
                // Item 0 is current, so the list opens at its top: the handle is sampled near the
                // bar's upper end and the groove near its lower end.
                const QColor handle = shot.pixelColor(shot.width() / 2, 8);
                EXPECT_GT(std::abs(groove.lightness() - handle.lightness()), 40) << what;
            }
            // Saved for the unstyled page alone, because the file name carries just the item count
            // and the other sheets would reuse it.
            if (sheet.isEmpty()) test::save_snapshot(list->window(), "combo_list_" + QString::number(c.items));
            box->hidePopup();
        }
    }
}

TEST_F(ComboBoxTest, TheWheelChangesComboAndSliderOnlyWhileTheyHaveTheFocus) {
    QWidget page;
    auto* box = new ComboBox(&page);
    box->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    auto* slider = new Slider(Qt::Horizontal, &page);
    slider->setRange(0, 100);
    slider->setValue(50);
    auto* lay = new QVBoxLayout(&page);
    lay->addWidget(box);
    lay->addWidget(slider);
    page.show();
    // QComboBox defaults to WheelFocus, under which turning the wheel over the box could itself
    // give it the focus.
    EXPECT_EQ(box->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(slider->focusPolicy(), Qt::StrongFocus);
    // An ignored event can travel on to the parent, which lets a page scroll while the pointer is
    // over the control.
    EXPECT_FALSE(turn_wheel(box)) << "left to the page";
    EXPECT_FALSE(turn_wheel(slider));
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_EQ(slider->value(), 50);

    box->setFocus();
    // Focus depends on the window becoming active, which may take some turns of the event loop, so
    // the wheel is turned after the wait.
    ASSERT_TRUE(test::spin_until([&] { return box->hasFocus(); }));
    turn_wheel(box);
    EXPECT_EQ(box->currentIndex(), 1);
    slider->setFocus();
    ASSERT_TRUE(test::spin_until([&] { return slider->hasFocus(); }));
    turn_wheel(slider);
    // How far one notch moves a slider depends on its step settings, so the test asks just that
    // the value left 50.
    EXPECT_NE(slider->value(), 50);
}
