// Construction: the header with the running state, the grid of game cards
// and the wiring.

#include "src/presentation/ui/views/auto_lottery_view/auto_lottery_view.h"

#include "src/application/auto_lottery/auto_lottery_service.h"
#include "src/application/draws/lottery_data_hub.h"
#include "src/core/signals/signal_bus.h"
#include "src/infrastructure/di/container.h"
#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/views/auto_lottery_view/auto_lottery_view_log.h"
#include "src/presentation/ui/views/auto_lottery_view/lottery_status_card.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

using auto_lottery_view::kLog;

namespace {
// Also the index of the spare column: cards take columns 0 to 2 and column 3 holds only the
// stretch.
constexpr int kCardsPerRow = 3;
}  // namespace

// The order of the calls matters. _setup_ui() creates the button, the grid and the status label
// that the next three steps use.
AutoLotteryView::AutoLotteryView(DIContainer& container_)
    : SingleDirectionScrollArea(),
      container(container_),
      auto_lottery_service(container_.get<AutoLotteryService>("auto_lottery_service")),
      lottery_hub(container_.get<LotteryDataHub>("lottery_hub")),
      tasks_(kLog) {
    setWidgetResizable(true);
    // Content wider than the page (a small screen at 2x scale) scrolls sideways
    // rather than being cut.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _setup_ui();
    _connect_signals();
    _initialize_game_cards();
    _update_status();
    // The first load waits for the event loop, so the constructor finishes before any draw is
    // read. With this as the context, the call is dropped if the view is destroyed first.
    QTimer::singleShot(0, this, [this] {
        tasks_.start([this] { return _load_initial_data(); }, QStringLiteral("auto_lottery_initial_load"));
    });
    kLog.info("自动开奖视图初始化");
}

void AutoLotteryView::_setup_ui() {
    auto* content = new QWidget();
    // The scroll area takes ownership of the content widget.
    setWidget(content);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(15);

    auto* header = new QHBoxLayout();
    auto* title = new BodyLabel(QStringLiteral("自动开奖"), content);
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 18px;"));
    header->addWidget(title);
    header->addStretch();
    // The text and colour must match the running case in _update_status(), which returns early
    // when the text is already right and would not correct the colour.
    status_label = new BodyLabel(QStringLiteral("状态: 运行中"), content);
    status_label->setStyleSheet(QStringLiteral("color: #27ae60;"));
    header->addWidget(status_label);
    refresh_btn = new PushButton(QStringLiteral("刷新"), this);
    refresh_btn->setIcon(FluentIcon::SYNC);
    header->addWidget(refresh_btn);
    layout->addLayout(header);

    auto* line = new QFrame(content);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);

    cards_layout = new QGridLayout();
    cards_layout->setSpacing(15);
    cards_layout->setContentsMargins(0, 0, 0, 0);
    // Spare width stays to the right of the cards.
    cards_layout->setColumnStretch(kCardsPerRow, 1);
    layout->addLayout(cards_layout);
    layout->addStretch();
}

void AutoLotteryView::_connect_signals() {
    connect(refresh_btn, &QPushButton::clicked, this,
            [this] { tasks_.start([this] { return _on_refresh_clicked(); }, QStringLiteral("auto_lottery_refresh")); });
    connect(&signalBus(), &SignalBus::lottery_data_updated, this, &AutoLotteryView::_on_lottery_data_updated_signal);
    // The service can be stopped and started while the page lives: the header follows.
    status_timer_ = new QTimer(this);
    status_timer_->setInterval(kStatusIntervalMs);
    connect(status_timer_, &QTimer::timeout, this, &AutoLotteryView::_update_status);
    status_timer_->start();
}

// An error is logged and the page goes on with the cards added so far. card_columns_ then stays 0,
// so the next place_cards_() arranges them anew.
void AutoLotteryView::_initialize_game_cards() {
    try {
        const QStringList enabled_games = auto_lottery_service->get_enabled_games();
        const ConfigValue games = container.get_config("games", ConfigValue::map());
        for (qsizetype i = 0; i < enabled_games.size(); ++i) {
            const QString& code = enabled_games[i];
            // The code stands in for the name when the configuration has no entry for the game, or
            // when its name is missing, null or not a scalar.
            QString name = code;
            if (games.is_map()) {
                if (const ConfigValue* entry = games.find(code.toStdString()); entry && entry->is_map())
                    if (const ConfigValue* n = entry->find("name"); n && n->is_scalar() && !n->is_null())
                        name = QString::fromStdString(n->to_string(code.toStdString()));
            }
            // No parent is given: cards_layout already belongs to the content widget, so
            // addWidget() makes the card its child.
            auto* card = new LotteryStatusCard(code, name);
            lottery_cards.insert_or_assign(code, card);
            // Cards fill the grid row by row: the fifth card, i = 4, goes to row 1, column 1.
            cards_layout->addWidget(card, static_cast<int>(i / kCardsPerRow), static_cast<int>(i % kCardsPerRow));
        }
        // Records the arrangement just made, so place_cards_() leaves it alone while three columns
        // still fit.
        card_columns_ = kCardsPerRow;
        kLog.info("初始化了 " + std::to_string(enabled_games.size()) + " 个游戏卡片");
    } catch (const std::exception& e) {
        kLog.error(std::string("初始化游戏卡片失败: ") + e.what());
    }
}

void AutoLotteryView::resizeEvent(QResizeEvent* event) {
    SingleDirectionScrollArea::resizeEvent(event);
    place_cards_();
}

// Finds how many columns fit and rebuilds the grid only when that number changes, as this runs on
// every resize.
void AutoLotteryView::place_cards_() {
    // A resize may come before there are cards or content to arrange.
    if (lottery_cards.empty() || !widget() || !widget()->layout()) return;
    // A narrow page (a small screen at 2x scale) takes fewer cards a row
    // instead of cutting the last one and the header's controls.
    const QMargins margins = widget()->layout()->contentsMargins();
    const int room = viewport()->width() - margins.left() - margins.right();
    const int spacing = cards_layout->horizontalSpacing();
    // Counts down from three until the cards' minimum widths and the gaps between them fit. If a
    // card needed 300 with gaps of 15, three would take 930 and two 615, so a room of 700 gives
    // two. One column is the least, even where it does not fit.
    int columns = kCardsPerRow;
    while (columns > 1 && columns * LotteryStatusCard::kMinWidth + (columns - 1) * spacing > room) --columns;
    if (columns == card_columns_) return;
    card_columns_ = columns;
    // Every card leaves the grid before one is put back, so none keeps an old cell. removeWidget()
    // does not delete the card or change its parent.
    for (const auto& [code, card] : lottery_cards) cards_layout->removeWidget(card);
    // Moves the stretch to the column right after the cards. With two columns, column 2 gets it
    // and column 3 loses the one from _setup_ui(), which would otherwise take a share of the spare
    // width.
    for (int column = 0; column <= kCardsPerRow; ++column)
        cards_layout->setColumnStretch(column, column == columns ? 1 : 0);
    int i = 0;
    // The map keeps the service's order, so the cards stay in sequence for any column count.
    for (const auto& [code, card] : lottery_cards) {
        cards_layout->addWidget(card, i / columns, i % columns);
        ++i;
    }
}

void AutoLotteryView::_update_status() {
    // Stays false when the service throws, so a state that cannot be read is shown as stopped.
    bool running = false;
    try {
        running = auto_lottery_service->is_running();
    } catch (const std::exception& e) {
        kLog.error(std::string("读取自动开奖状态失败: ") + e.what());
    }
    const QString text = running ? QStringLiteral("状态: 运行中") : QStringLiteral("状态: 已停止");
    // The timer calls this at each interval; the style sheet is set again only when the state has
    // changed.
    if (status_label->text() == text) return;
    status_label->setText(text);
    status_label->setStyleSheet(running ? QStringLiteral("color: #27ae60;") : QStringLiteral("color: #c0392b;"));
}
