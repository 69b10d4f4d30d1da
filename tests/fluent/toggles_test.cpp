// Switches, sliders and check boxes: loaders that set a control to the state
// it already has must fire nothing; real changes fire once, in code or by click.

#include "src/presentation/ui/fluent/toggles.h"
#include "tests/fluent/fluent_test_env.h"

#include <QSignalSpy>
#include <QTest>

namespace {

using fluent_test::KitTest;

class TogglesTest : public KitTest {};

TEST_F(TogglesTest, SwitchStartsOffAndEmitsOnlyOnChange) {
    SwitchButton sw;
    QSignalSpy spy(&sw, &SwitchButton::checkedChanged);
    EXPECT_FALSE(sw.isChecked());
    EXPECT_EQ(sw.text(), QString());

    sw.setChecked(false);
    EXPECT_EQ(spy.count(), 0);
    sw.setChecked(true);
    sw.setChecked(true);
    // Three calls, one change: off to off and on to on stay silent. ASSERT stops the case here
    // because the next line indexes the spy.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(spy.at(0).at(0).toBool());

    // The switch gets its preferred size before the click, so that the point 10 pixels in at half
    // height falls on it.
    sw.resize(sw.sizeHint());
    sw.show();
    QTest::mouseClick(&sw, Qt::LeftButton, {}, QPoint(10, sw.height() / 2));
    ASSERT_EQ(spy.count(), 2);
    EXPECT_FALSE(spy.at(1).at(0).toBool());
    EXPECT_FALSE(sw.isChecked());
}

TEST_F(TogglesTest, BlockedSwitchChangesSilently) {
    SwitchButton sw;
    QSignalSpy spy(&sw, &SwitchButton::checkedChanged);
    sw.blockSignals(true);
    sw.setChecked(true);
    // Qt drops blocked signals and does not queue them, so unblocking delivers nothing late, while
    // the state has still changed.
    sw.blockSignals(false);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(sw.isChecked());
}

TEST_F(TogglesTest, SliderClampsAndEmitsOnlyOnChange) {
    Slider slider(Qt::Horizontal);
    slider.setRange(0, 100);
    QSignalSpy spy(&slider, &QSlider::valueChanged);
    slider.setValue(70);
    slider.setValue(70);
    // 250 is cut to the maximum of 100, which differs from 70 and so fires once, carrying the
    // clamped value. With the repeated 70 silent, that makes two signals.
    slider.setValue(250);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 70);
    EXPECT_EQ(spy.at(1).at(0).toInt(), 100);
    EXPECT_EQ(Slider().orientation(), Qt::Horizontal);
}

TEST_F(TogglesTest, CheckBoxReportsProgrammaticChanges) {
    CheckBox box(QStringLiteral("自动开奖"));
    // Disabling a box stops the user's clicks only; a change made in code must still be reported.
    box.setEnabled(false);
    QSignalSpy spy(&box, &QCheckBox::stateChanged);
    box.setChecked(true);
    box.setChecked(true);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(box.text(), QStringLiteral("自动开奖"));
}

}  // namespace
