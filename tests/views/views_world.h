#pragma once

// The pages' world: the windows' world (a real draw-data hub on a temporary
// database behind the loopback draw simulator, a container with a games
// configuration, user settings in a temporary folder) plus every service the
// pages take from the container, a recording sound player, a fake popup
// window, scripted answers to message boxes, and readers for message bars.

#include "src/application/notification/i_omission_popup_window.h"
#include "src/application/notification/notification_service.h"
#include "src/application/notification/popup_notification_service.h"
#include "src/application/notification/sound_service.h"
#include "src/infrastructure/database/repositories/position_repository.h"
#include "src/presentation/ui/fluent/info_bar.h"
#include "src/presentation/ui/fluent/message_box.h"
#include "tests/ui/window_world.h"

#include <QLabel>

#include <deque>
#include <string>
#include <vector>

namespace views_test {

// What would play: each start of the player.
struct RecordingPlayer : ISoundPlayer {
    struct State {
        QUrl source;
        double volume = -1;
        int plays = 0;
        bool output = true;  // an audio output to play on
    };
    explicit RecordingPlayer(std::shared_ptr<State> s) : state(std::move(s)) {}
    void set_source(const QUrl& url) override { state->source = url; }
    void set_volume(double v) override { state->volume = v; }
    bool has_output() const override { return state->output; }
    void play() override { ++state->plays; }
    std::shared_ptr<State> state;
};

struct FakePopupWindow : IOmissionPopupWindow {
    void add_message(const QString& title, const QString&, const OmissionAlertPayload&) override {
        titles.push_back(title);
    }
    std::vector<QString> titles;
};

// A message box as the page showed it, and how it was answered.
struct ShownBox {
    QString title;
    QString content;
    QString yes;
    QString cancel;
};

struct Bar {
    InfoBar::Kind kind;
    QString title;
    QString content;
    int duration;
    InfoBarPosition position;
};

class PageWorld : public ui_test::UiWorld {
protected:
    void SetUp() override {
        ui_test::UiWorld::SetUp();
        setFluentAnimationsEnabled(false);
        engine = test::shared_engine(tdb);
        container.register_instance("async_db", engine);
        container.register_instance("lottery_repository", repo);
        container.register_instance("cache_manager", cache);
        positions = std::make_shared<PositionService>(std::make_shared<PositionRepository>(engine));
        test::run(positions->initialize());
        container.register_instance("position_service", positions);
        MessageBoxBase::setExecHookForTests([this](MessageBoxBase* box) {
            auto* mb = qobject_cast<MessageBox*>(box);
            shown_boxes.push_back({mb ? mb->titleLabel()->text() : box->windowTitle(),
                                   mb ? mb->contentLabel()->text() : QString(), box->yesButton()->text(),
                                   box->cancelButton()->text()});
            const bool yes = !box_answers.empty() && box_answers.front();
            if (!box_answers.empty()) box_answers.pop_front();
            return yes ? int(QDialog::Accepted) : int(QDialog::Rejected);
        });
    }

    void TearDown() override {
        MessageBoxBase::setExecHookForTests(nullptr);
        ui_test::UiWorld::TearDown();
    }

    // The notification services, as the program registers them.
    void add_notification_services() {
        notification = std::make_shared<NotificationService>(NotificationService::Options{
            .history_storage_path = workdir.file("data/notification_history.json"), .connect_signal = false});
        container.register_instance("notification_service", notification);
        add_sound_and_popup();
    }
    void add_sound_and_popup() {
        sound = std::make_shared<SoundService>(nullptr, std::make_unique<RecordingPlayer>(player));
        container.register_instance("sound_service", sound);
        popup = std::make_shared<PopupNotificationService>(nullptr,
                                                           [this]() -> IOmissionPopupWindow& { return popup_window; });
        container.register_instance("popup_notification_service", popup);
    }

    // The message bars now on `page`, oldest first.
    static std::vector<Bar> bars(QWidget* page) {
        std::vector<Bar> out;
        for (InfoBar* bar : page->findChildren<InfoBar*>(Qt::FindDirectChildrenOnly))
            out.push_back({bar->kind(), bar->title(), bar->content(), bar->duration(), bar->position()});
        return out;
    }
    static QStringList bar_texts(QWidget* page) {
        QStringList out;
        for (const Bar& b : bars(page)) out << b.title + QStringLiteral("|") + b.content;
        return out;
    }
    static void close_bars(QWidget* page) {
        for (InfoBar* bar : page->findChildren<InfoBar*>(Qt::FindDirectChildrenOnly)) delete bar;
    }

    std::shared_ptr<AsyncDB> engine;
    std::shared_ptr<PositionService> positions;
    std::shared_ptr<NotificationService> notification;
    std::shared_ptr<SoundService> sound;
    std::shared_ptr<PopupNotificationService> popup;
    std::shared_ptr<RecordingPlayer::State> player = std::make_shared<RecordingPlayer::State>();
    FakePopupWindow popup_window;
    std::deque<bool> box_answers;  // answers to the next message boxes (none left: refused)
    std::vector<ShownBox> shown_boxes;
};

}  // namespace views_test
