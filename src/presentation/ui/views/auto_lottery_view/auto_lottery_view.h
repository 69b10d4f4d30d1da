#pragma once

// 自动开奖视图: 显示实时开奖信息和自动开奖状态. One status card per game the
// automatic draw service runs, three to a row (fewer where the page is too
// narrow for three), each with the game's newest
// stored draw; the cards follow every announced save of draws, and the
// header shows whether the service is running. The page only reads draws.

#include "src/core/records/lottery_models.h"
#include "src/core/utils/ordered_map.h"
#include "src/infrastructure/async_core/coro.h"
#include "src/presentation/ui/fluent/scroll_areas.h"
#include "src/presentation/ui/views/page_tasks.h"

#include <QList>
#include <QString>

#include <memory>

class AutoLotteryService;
class BodyLabel;
class DIContainer;
class LotteryDataHub;
class LotteryStatusCard;
class PushButton;
class QGridLayout;
class QTimer;

class AutoLotteryView : public SingleDirectionScrollArea {
    Q_OBJECT
public:
    // Takes "auto_lottery_service" and "lottery_hub" (a missing one throws KeyError).
    explicit AutoLotteryView(DIContainer& container);

    // How often the running state in the header is read again.
    static constexpr int kStatusIntervalMs = 1000;

    DIContainer& container;
    std::shared_ptr<AutoLotteryService> auto_lottery_service;
    std::shared_ptr<LotteryDataHub> lottery_hub;
    OrderedMap<QString, LotteryStatusCard*> lottery_cards;  // game code -> its card, in the service's order
    BodyLabel* status_label = nullptr;
    PushButton* refresh_btn = nullptr;
    QGridLayout* cards_layout = nullptr;

    // Reads each shown game's newest stored draw into its card, one game at a time.
    async_core::Task<> _load_initial_data();
    async_core::Task<> _on_refresh_clicked();
    void _on_lottery_data_updated_signal(const QString& game_code, const QList<LotteryData>& data_list);
    void _on_lottery_data_updated(const QString& game_code, const QList<LotteryData>& data_list);
    // Shows whether the automatic draw service is running.
    void _update_status();

    int running_tasks() const { return tasks_.running(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _setup_ui();
    void _connect_signals();
    void _initialize_game_cards();
    // Puts the cards in rows of as many as the page's width takes, at most three.
    void place_cards_();

    PageTasks tasks_;
    QTimer* status_timer_ = nullptr;
    int card_columns_ = 0;
};
