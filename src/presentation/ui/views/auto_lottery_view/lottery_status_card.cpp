/*
 * Shows one game's newest draw as a fixed set of labels plus a row of number chips that is rebuilt
 * on each update. The constructor lays everything out once with "--" in the period and time
 * labels, so the card can be shown before data arrives. Afterwards update_lottery_data() writes
 * the period, the chips and the time in that order, taking each from a map whose values may be
 * missing or of the wrong type. The chip step throws on a value that is not text, and the update
 * catches and logs it, so the caller sees no exception.
 */
#include "src/presentation/ui/views/auto_lottery_view/lottery_status_card.h"

#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/views/auto_lottery_view/auto_lottery_view_log.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <stdexcept>

using auto_lottery_view::kLog;

namespace {
// Serves twice: as the text shown for a missing value, and as the mark by which
// _render_number_chips() knows there are no numbers to draw.
const QString kPlaceholder = QStringLiteral("--");
// Must not exceed the number of entries in kChipColours, which is indexed by chip position.
constexpr int kMaxChips = 5;
// The chips' style sheet uses a radius of 16px, half of this, which makes them round; change both
// together.
constexpr int kChipSize = 32;
}  // namespace

const QStringList LotteryStatusCard::kChipColours = {
    QStringLiteral("rgb(245, 108, 108)"), QStringLiteral("rgb(147, 115, 238)"), QStringLiteral("rgb(103, 194, 58)"),
    QStringLiteral("rgb(230, 162, 60)"), QStringLiteral("rgb(241, 115, 172)")};

LotteryStatusCard::LotteryStatusCard(const QString& code, const QString& name, QWidget* parent)
    : CardWidget(parent), game_code(code), game_name(name) {
    _setup_ui();
}

void LotteryStatusCard::_setup_ui() {
    // 340 wide where three fit in a row; narrower (down to 280) beside the
    // navigation of a 1200-pixel window, so the third card is never cut off.
    setMinimumWidth(kMinWidth);
    setMaximumWidth(kWidth);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setContentsMargins(14, 14, 14, 14);

    setObjectName(QStringLiteral("lotteryCard"));
    setStyleSheet(
        QStringLiteral("#lotteryCard {\n"
                       "    background-color: rgba(255,255,255,0.85);\n"
                       "    border-radius: 12px;\n"
                       "}\n"
                       "QLabel { color: #2c3e50; }"));

    title_label = new BodyLabel(game_name, this);
    title_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(title_label);

    auto* grid = new QGridLayout();
    grid->addWidget(new BodyLabel(QStringLiteral("最新期号:"), this), 0, 0);
    period_label = new StrongBodyLabel(kPlaceholder, this);
    grid->addWidget(period_label, 0, 1);

    grid->addWidget(new BodyLabel(QStringLiteral("开奖号码:"), this), 1, 0);
    auto* chips_row = new QHBoxLayout();
    numbers_container = new QHBoxLayout();
    numbers_container->setSpacing(6);
    numbers_container->setContentsMargins(0, 0, 0, 0);
    chips_row->addLayout(numbers_container);
    chips_row->addStretch();
    grid->addLayout(chips_row, 1, 1);
    // The chips' height is kept while there are none, so every card is as tall.
    grid->setRowMinimumHeight(1, kChipSize);

    grid->addWidget(new BodyLabel(QStringLiteral("开奖时间:"), this), 2, 0);
    time_label = new CaptionLabel(kPlaceholder, this);
    grid->addWidget(time_label, 2, 1);

    layout->addLayout(grid);
}

// The preferred width is the full 340 whatever the content asks for; the layout may still squeeze
// the card down to kMinWidth. Only the height follows the content.
QSize LotteryStatusCard::sizeHint() const { return {kWidth, CardWidget::sizeHint().height()}; }

// The steps are not undone on failure: if the numbers are not text, the new period is already
// shown, the old chips are gone and the time label keeps its earlier value.
void LotteryStatusCard::update_lottery_data(const QVariantMap& data) {
    try {
        period_label->setText(data.value(QStringLiteral("period"), kPlaceholder).toString());
        _render_number_chips(data.value(QStringLiteral("numbers"), kPlaceholder));
        const QVariant open_time = data.value(QStringLiteral("open_time"), kPlaceholder);
        // A value of another type, a QDateTime for instance, shows "--" rather than a converted
        // text.
        time_label->setText(open_time.typeId() == QMetaType::QString ? open_time.toString() : kPlaceholder);
    } catch (const std::exception& e) {
        kLog.error(std::string("更新开奖数据失败: ") + e.what());
    }
}

void LotteryStatusCard::_render_number_chips(const QVariant& numbers) {
    // Taking an item out of a layout passes the item to the caller but leaves its widget alive
    // under the card, so both have to be disposed of. The chips go through deleteLater(), once
    // control is back in the event loop.
    while (numbers_container->count() > 0) {
        QLayoutItem* item = numbers_container->takeAt(0);
        if (QWidget* chip = item->widget()) chip->deleteLater();
        delete item;
    }
    if (numbers.isNull() || !numbers.isValid()) return;
    if (numbers.typeId() != QMetaType::QString) throw std::invalid_argument("开奖号码不是文本");
    const QString text = numbers.toString();
    if (text.isEmpty() || text == kPlaceholder) return;

    // Numbers beyond the fifth are dropped: "3,8,0,1,6,9" gives chips 3, 8, 0, 1 and 6. An empty
    // piece still takes a chip, so "3,,5" keeps 5 in third place with the third colour.
    const QStringList pieces = text.split(QLatin1Char(',')).mid(0, kMaxChips);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        auto* chip = new QLabel(pieces[i].trimmed(), this);
        chip->setAlignment(Qt::AlignCenter);
        chip->setFixedSize(kChipSize, kChipSize);
        chip->setStyleSheet(QStringLiteral("background-color: ") + kChipColours[i] +
                            QStringLiteral(";border-radius: 16px;color: white;font-weight: bold;font-size: 14px;"));
        numbers_container->addWidget(chip);
    }
}
