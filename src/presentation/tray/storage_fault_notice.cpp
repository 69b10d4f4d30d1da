#include "src/presentation/tray/storage_fault_notice.h"

#include "src/core/logger_manager.h"
#include "src/core/signals/signal_bus.h"
#include "src/core/signals/storage_faults.h"
#include "src/presentation/tray/system_tray_manager.h"
#include "src/presentation/ui/draw_gap_notice.h"
#include "src/presentation/ui/fluent/info_bar.h"
#include "src/presentation/ui/simple_home_view.h"
#include "src/presentation/ui/storage_notice_kind.h"

#include <QToolButton>

namespace {
const Logger kLog = get_logger("src.presentation.tray.storage_fault_notice");

bool is_good_news(const StorageFault& fault) {
    return fault.kind == StorageFault::Kind::Success || fault.kind == StorageFault::Kind::Info;
}

// The open notices as the user is told of them: the holes of every game as one
// notice, where the first of them stands.
std::vector<StorageFault> told_faults() {
    const std::vector<StorageFault> open = open_storage_faults();
    std::vector<StorageFault> told;
    bool holes_told = false;
    for (const StorageFault& fault : open) {
        if (!is_draw_gap_key(fault.key)) {
            told.push_back(fault);
        } else if (!holes_told) {
            holes_told = true;
            if (std::optional<StorageFault> holes = draw_gaps_notice(open)) told.push_back(*holes);
        }
    }
    return told;
}
}  // namespace

StorageFaultNotice::StorageFaultNotice(SystemTrayManager* tray, std::function<SimpleHomeView*()> home_window,
                                       QObject* parent)
    : QObject(parent), tray_(tray), home_window_(std::move(home_window)) {
    connect(&signalBus(), &SignalBus::storage_fault, this, &StorageFaultNotice::show_fault_);
    connect(&signalBus(), &SignalBus::storage_fault_cleared, this, &StorageFaultNotice::clear_fault_);
}

void StorageFaultNotice::show_open_faults() {
    for (const StorageFault& fault : told_faults()) tell_(fault);
}

InfoBar* StorageFaultNotice::bar(const QString& key) const {
    const auto it = bars_.find(key);
    return it == bars_.end() ? nullptr : it->second.data();
}

void StorageFaultNotice::show_fault_(const StorageFault& fault) {
    if (!is_draw_gap_key(fault.key)) {
        tell_(fault);
        return;
    }
    // Another game's hole: the one notice, now naming it too, is told again.
    closed_.erase(QString::fromLatin1(kDrawGapsNoticeKey));
    if (const std::optional<StorageFault> holes = draw_gaps_notice()) tell_(*holes);
}

void StorageFaultNotice::tell_(const StorageFault& fault) {
    try {
        if (!is_good_news(fault) && tray_ && tray_->is_available())
            tray_->show_message(fault.title, fault.message, QSystemTrayIcon::Warning, kBalloonMs);
        show_bar_(fault);
    } catch (const std::exception& e) {
        kLog.error(std::string("显示存储故障提示失败: ") + e.what(), true);
    }
}

void StorageFaultNotice::show_bar_(const StorageFault& fault) {
    SimpleHomeView* home = home_window_ ? home_window_() : nullptr;
    if (!home || !home->notice_area) return;
    const bool good_news = is_good_news(fault);
    if (InfoBar* shown = bar(fault.key); shown && !shown->isHidden() && !good_news) {
        // Told again with other text (the holes of one more game, or one fewer): the bar keeps its place.
        shown->setTitle(fault.title);
        shown->setContent(fault.message);
        home->show_notice(shown);
        return;
    }
    if (InfoBar* old = bar(fault.key)) old->dismiss();
    // Title above the text: the text has the bar's whole width (it names a path).
    InfoBar* shown = InfoBar::create(info_bar_kind(fault.kind), fault.title, fault.message, Qt::Vertical, true,
                                     InfoBarPosition::NONE, good_news ? kGoodNewsMs : -1, home->notice_area);
    home->show_notice(shown);
    bars_[fault.key] = shown;
    if (QToolButton* close = shown->closeButton())
        connect(close, &QToolButton::clicked, this, [this, key = fault.key] {
            closed_.insert(key);
            show_waiting_();
        });
    // Good news closes by itself: once it is gone, its room is free again.
    if (good_news)
        connect(shown, &QObject::destroyed, this, [this] {
            QMetaObject::invokeMethod(
                this, [this] { show_waiting_(); }, Qt::QueuedConnection);
        });
}

void StorageFaultNotice::show_waiting_() {
    for (const StorageFault& fault : told_faults())
        if (!is_good_news(fault) && !closed_.count(fault.key) && !bar(fault.key)) show_bar_(fault);
}

void StorageFaultNotice::clear_fault_(const QString& key) {
    if (is_draw_gap_key(key)) {
        // One game's hole is filled: the notice names the others, or goes with the last.
        if (const std::optional<StorageFault> holes = draw_gaps_notice()) {
            if (InfoBar* shown = bar(holes->key); shown && !shown->isHidden()) {
                shown->setTitle(holes->title);
                shown->setContent(holes->message);
                if (SimpleHomeView* home = home_window_ ? home_window_() : nullptr) home->show_notice(shown);
            }
            return;
        }
        clear_bar_(QString::fromLatin1(kDrawGapsNoticeKey));
        return;
    }
    clear_bar_(key);
}

void StorageFaultNotice::clear_bar_(const QString& key) {
    closed_.erase(key);
    InfoBar* old = bar(key);
    bars_.erase(key);
    if (!old) return;
    old->dismiss();
    show_waiting_();
}
