// The current-draw card: the row of number balls, one draw shown with its
// period, numbers and time, the card's refresh and a change of its game.

#include "src/core/game_name_mapper.h"
#include "src/presentation/ui/views/dashboard_view/dashboard_log.h"
#include "src/presentation/ui/views/dashboard_view/dashboard_view.h"
#include "ui_dashboard_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

using dashboard_view::kLog;

namespace {

// A number ball: its sheet asks for a circle, but a style sheet draws no
// rounding larger than half the widget (it draws a square), so the ball
// paints its own smooth disc in its colour, with the sheet's font and text colour.
class NumberBall : public QLabel {
public:
    NumberBall(const QColor& color, QWidget* parent) : QLabel(parent), color_(color) {}

protected:
    // The base class handles the event first, so that nothing it does can turn the attribute back
    // on after it is cleared here.
    bool event(QEvent* e) override {
        const bool handled = QLabel::event(e);
        // The sheet's square background would be painted under the disc.
        if (e->type() == QEvent::Polish || e->type() == QEvent::StyleChange)
            setAttribute(Qt::WA_StyledBackground, false);
        return handled;
    }
    // Replaces QLabel's painting altogether, so the text has to be drawn here as well.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        // The half-pixel inset leaves room for the smoothed edge: in a 44-pixel ball the disc is
        // 43 wide, from 0.5 to 43.5, and is not clipped at the sides.
        p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        // The pen was switched off for the disc and must be set again, or the text would not
        // appear.
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        p.drawText(rect(), static_cast<int>(alignment()), text());
    }

private:
    QColor color_;
};

// The balls' colours as QColor, in the order of kBallColors.
const QColor kBallPaint[] = {QColor(245, 108, 108), QColor(147, 115, 238), QColor(103, 194, 58), QColor(230, 162, 60),
                             QColor(241, 115, 172)};

}  // namespace

// The length of this list decides how many balls are made, and kBallPaint is read with the same
// index, so both need the same number of entries in the same order.
const QStringList DashboardView::kBallColors = {
    QStringLiteral("rgb(245, 108, 108)"), QStringLiteral("rgb(147, 115, 238)"), QStringLiteral("rgb(103, 194, 58)"),
    QStringLiteral("rgb(230, 162, 60)"),  QStringLiteral("rgb(241, 115, 172)"),
};

// The minimum and maximum sizes in the sheet match the 44 pixels set on the widget in
// _init_number_balls(); a change of size belongs in both places.
QString DashboardView::ball_style_sheet_(const QString& color) {
    const QString indent = QStringLiteral("\n") + QString(20, QLatin1Char(' '));
    QString sheet = indent + QStringLiteral("background-color: ") + color + QStringLiteral(";");
    for (const char* declaration : {"border-radius: 999px;", "font-size: 18px;", "font-weight: 700;", "color: white;",
                                    "min-width: 44px;", "max-width: 44px;", "min-height: 44px;", "max-height: 44px;"})
        sheet += indent + QString::fromLatin1(declaration);
    return sheet + indent;
}

// Builds the row once, with the balls between two empty expanding widgets that share the spare
// width and so keep them centred. _ball_labels holds them from left to right, which is the order
// in which the digits are filled in.
void DashboardView::_init_number_balls() {
    try {
        auto* container_widget = new QWidget(this);
        container_widget->setObjectName(QStringLiteral("ballContainer"));
        auto* layout = new QHBoxLayout(container_widget);
        layout->setObjectName(QStringLiteral("ballsLayout"));
        layout->setSpacing(15);
        auto* left = new QWidget(container_widget);
        left->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        layout->addWidget(left);
        _ball_labels.clear();
        for (int i = 0; i < kBallColors.size(); ++i) {
            auto* ball = new NumberBall(kBallPaint[i], container_widget);
            ball->setObjectName(QStringLiteral("ball%1").arg(i + 1));
            ball->setAlignment(Qt::AlignCenter);
            ball->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            ball->setMinimumSize(44, 44);
            ball->setMaximumSize(44, 44);
            ball->setText(QStringLiteral("--"));
            ball->setStyleSheet(ball_style_sheet_(kBallColors[i]));
            layout->addWidget(ball);
            _ball_labels.append(ball);
        }
        auto* right = new QWidget(container_widget);
        right->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        layout->addWidget(right);
        ui->verticalLayout_3->addWidget(container_widget);
    } catch (const std::exception& e) {
        kLog.error("初始化号码球失败: " + std::string(e.what()), true);
        // An empty list makes _update_current_info_display() skip the balls, so the rest of the
        // card still works after a failure here.
        _ball_labels.clear();
    }
}

// Writes one draw to the buttons and balls. Empty period or numbers become "--", but an empty time
// or game code leaves the earlier text standing; follow_cards_() therefore resets the time itself
// when a game has no draws left.
void DashboardView::_update_current_info_display(const LatestLotteryInfo& lottery_info) {
    try {
        const QString period = lottery_info.period.isEmpty() ? QStringLiteral("--") : lottery_info.period;
        ui->HyperlinkButton_4->setText(QStringLiteral("最新期号：") + period);
        const QString numbers = lottery_info.numbers.isEmpty() ? QStringLiteral("--") : lottery_info.numbers;
        ui->PushButton_8->setText(QStringLiteral("开奖号码：") + numbers);

        const std::vector<int>& digits = lottery_info.numbers_list;
        const qsizetype balls = _ball_labels.size();
        // Digits past the fifth are ignored and balls without a digit go back to "--": with 3 and
        // 8 alone, the first two balls show them and the other three are cleared, so nothing of
        // the previous draw remains.
        for (qsizetype i = 0; i < std::min<qsizetype>(5, static_cast<qsizetype>(digits.size())); ++i)
            if (i < balls) _ball_labels[i]->setText(QString::number(digits[static_cast<size_t>(i)]));
        for (qsizetype i = static_cast<qsizetype>(digits.size()); i < balls; ++i)
            _ball_labels[i]->setText(QStringLiteral("--"));

        // Takes the hours and minutes from the part after the first space: "21:05:30" there is
        // shown as "21:05". A time without a space is not shown.
        const QString& open_time = lottery_info.open_time;
        if (!open_time.isEmpty() && open_time.contains(QLatin1Char(' ')))
            ui->PushButton_7->setText(open_time.split(QLatin1Char(' ')).at(1).left(5));

        if (!lottery_info.game_code.isEmpty())
            ui->PushButton_6->setText(game_name_mapper().get_name(lottery_info.game_code));
        kLog.debug("更新开奖信息: " + period + " - " + numbers);
    } catch (const std::exception& e) {
        kLog.error("更新当前开奖信息显示失败: " + std::string(e.what()), true);
    }
}

// Syncs the chosen game first and then reads its newest draw from the service, so the card shows
// what that read returns and not the sync's own result. An exception from either step ends up in
// the log and in a message on the page.
async_core::Task<> DashboardView::refresh_current_info_async_(bool report_success) {
    try {
        // The code is kept in a local copy, since the user can pick another game during either
        // wait; the comparison after them depends on it.
        const QString game_code = _get_current_game_code();
        if (game_code.isEmpty()) co_return;
        co_await tasks_.alive(dashboard_service->sync_game(game_code, 1));
        const std::optional<LatestLotteryInfo> info =
            co_await tasks_.alive(dashboard_service->get_latest_lottery_info(game_code));
        // A newer choice of game has its own refresh under way: this one's draw would be stale.
        if (game_code != _get_current_game_code()) co_return;
        // Success is announced only on request, but a missing draw is reported in either case, and
        // the card then keeps what it showed.
        if (info) {
            _update_current_info_display(*info);
            if (report_success) _show_message(QStringLiteral("刷新成功"), true);
        } else {
            _show_message(nothing_found_(QStringLiteral("暂无开奖数据"), QStringLiteral("读取开奖数据失败")), false);
        }
    } catch (const std::exception& e) {
        kLog.error("刷新当前开奖信息失败: " + std::string(e.what()), true);
        _show_message(QStringLiteral("刷新失败: ") + QString::fromStdString(e.what()), false);
    }
}

// The name is taken by value because a coroutine's reference parameter could dangle once it has
// been suspended.
async_core::Task<> DashboardView::on_current_game_changed_async_(QString game_name, bool report_success) {
    if (game_name.isEmpty()) co_return;
    // A name the mapper does not know is used as the code itself, so a game without a mapped name
    // can still be chosen.
    const QString code = game_name_mapper().get_code(game_name).value_or(game_name);
    kLog.info("当前游戏变化: " + game_name + " -> " + code);
    // Stored before the refresh starts, because the refresh takes no game argument and asks
    // _get_current_game_code() which one to load.
    _current_game_code = code;
    co_await refresh_current_info_async_(report_success);
}
