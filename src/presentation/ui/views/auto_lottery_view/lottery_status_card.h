#pragma once

// 单个游戏的开奖状态卡片: one game's newest draw as a card, titled with the
// game's name: the period, up to five coloured number chips and the draw time.
// It reads no service; the page hands it every draw to show.

#include "src/presentation/ui/fluent/cards.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

class BodyLabel;
class CaptionLabel;
class QHBoxLayout;
class StrongBodyLabel;

class LotteryStatusCard : public CardWidget {
    Q_OBJECT
public:
    LotteryStatusCard(const QString& game_code, const QString& game_name, QWidget* parent = nullptr);

    // 更新开奖数据: `period`, `numbers` ("3,8,0,1,6") and `open_time`; a
    // missing key shows "--". Never throws: a failure is logged and what was
    // set before it stays.
    void update_lottery_data(const QVariantMap& data);
    QSize sizeHint() const override;

    static constexpr int kWidth = 340;
    static constexpr int kMinWidth = 280;
    // The chip colours, by place in the draw (first number first).
    static const QStringList kChipColours;

    QString game_code;
    QString game_name;
    BodyLabel* title_label = nullptr;
    StrongBodyLabel* period_label = nullptr;
    QHBoxLayout* numbers_container = nullptr;
    CaptionLabel* time_label = nullptr;

private:
    // 设置UI
    void _setup_ui();
    // 渲染号码筹码: replaces the chips; a value that is not text throws.
    void _render_number_chips(const QVariant& numbers);
};
