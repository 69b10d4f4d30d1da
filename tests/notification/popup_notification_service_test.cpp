/*
 * Checks what becomes of a popup request between the signal bus and the window: it is handed over
 * at once, dropped while the service is switched off, or queued while a modal dialog or window is
 * open and retried on an interval. A recording window stands in for the real one, and the service
 * reaches it through a callback. Requests are emitted on the bus as the program does, and the
 * service handles them inside the emit, so most results can be checked on the next line. The user
 * settings are shared by the whole process, so each test resets them and works in a folder of its
 * own.
 */
#include "src/application/notification/popup_notification_service.h"
#include "src/core/signals/signal_bus.h"
#include "src/infrastructure/settings/user_settings.h"
#include "tests/support/test_support.h"

#include <QDialog>
#include <QWindow>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace std::chrono_literals;

struct FakeWindow : IOmissionPopupWindow {
    struct Message {
        QString title;
        QString message;
        OmissionAlertPayload payload;
    };
    void add_message(const QString& title, const QString& message, const OmissionAlertPayload& payload) override {
        // Throws before recording, so a failed message leaves no trace in messages and has to be
        // found in the log.
        if (failing) throw std::runtime_error("window gone");
        messages.push_back({title, message, payload});
    }
    std::vector<QString> titles() const {
        std::vector<QString> out;
        for (const auto& m : messages) out.push_back(m.title);
        return out;
    }
    bool failing = false;
    std::vector<Message> messages;
};

// Only the omission varies, so comparing a received payload with payload(n) checks that every
// other field came through unchanged as well.
OmissionAlertPayload payload(int omission) {
    return OmissionAlertPayload{"Ethereum1",          "万位", "大小", "大", omission, 10, 15, "1,2,3,4,5",
                                "2024-05-01T10:00:00"};
}

class PopupServiceTest : public ::testing::Test {
protected:
    void SetUp() override { reset_user_settings(); }
    void TearDown() override {
        // The service goes first, so none that was set up from the old settings is still listening
        // when they are reset.
        service.reset();
        reset_user_settings();
    }
    PopupNotificationService& make() {
        // The callback returns the fixture's own window, so a test can make it fail after the
        // service has been built.
        service =
            std::make_unique<PopupNotificationService>(nullptr, [this]() -> IOmissionPopupWindow& { return window; });
        // Keeps the wait for held-back messages short. Waits such as 60 ms or 80 ms below span
        // several retries.
        service->set_retry_interval(20ms);
        return *service;
    }
    void request(int omission) {
        Q_EMIT signalBus().show_omission_popup(QString("遗漏提醒 - %1").arg(omission), "msg", payload(omission));
    }

    test::ScopedWorkdir wd;
    FakeWindow window;
    std::unique_ptr<PopupNotificationService> service;
};

TEST_F(PopupServiceTest, StartsSwitchedOnAndHandsEachRequestOverAtOnce) {
    test::LogCapture logs;
    make();
    EXPECT_TRUE(service->is_enabled());
    EXPECT_TRUE(logs.contains("弹窗提醒服务初始化完成, enabled=True", LogLevel::INFO));
    request(1);
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].title, "遗漏提醒 - 1");
    EXPECT_EQ(window.messages[0].payload, payload(1));
}

TEST_F(PopupServiceTest, SwitchedOffDropsEvenBehindAModalAndRemembersTheChoice) {
    make();
    service->set_enabled(false);
    QDialog dialog;
    dialog.setModal(true);
    dialog.show();
    test::LogCapture logs;
    // Both conditions hold here. The switch wins: the request is dropped, not queued, so closing
    // the dialog brings nothing back.
    request(1);
    EXPECT_TRUE(logs.contains("弹窗提醒已禁用，跳过显示", LogLevel::DEBUG));
    EXPECT_TRUE(service->pending_popups().empty());
    dialog.close();
    test::spin_for(60);
    EXPECT_TRUE(window.messages.empty());
    EXPECT_FALSE(service->is_enabled());

    // Read while the service is still alive, which shows that set_enabled() writes the file itself
    // and does not leave it to the destructor.
    const auto stored =
        nlohmann::ordered_json::parse(test::read_file(wd.file("data/user_settings.json")).toStdString());
    EXPECT_EQ(stored["popup_notification"]["enabled"], false);
    service.reset();
    // Without this the next service would get the settings held in memory, and the test would not
    // prove that the file is read.
    reset_user_settings();
    make();
    EXPECT_FALSE(service->is_enabled()) << "the next start begins switched off";
}

TEST_F(PopupServiceTest, AModalDialogHoldsBackTheNewest200UntilItCloses) {
    make();
    QDialog dialog;
    dialog.setModal(true);
    dialog.show();
    test::LogCapture logs;
    for (int i = 0; i < 250; ++i) request(i);
    EXPECT_EQ(service->pending_popups().size(), 200u);
    // Every request is logged as postponed, including the 50 that are later pushed out of the
    // queue.
    EXPECT_EQ(logs.count("检测到模态窗口，延后显示遗漏弹窗: ", LogLevel::INFO), 250);
    test::spin_for(80);
    EXPECT_TRUE(window.messages.empty()) << "still held while the dialog is open";
    dialog.close();
    ASSERT_TRUE(test::spin_until([&] { return window.messages.size() == 200u; }));
    // 250 requests against a limit of 200 drop the oldest 50, numbers 0 to 49, so the first one
    // shown is 50.
    EXPECT_EQ(window.messages.front().title, "遗漏提醒 - 50");
    EXPECT_EQ(window.messages.back().title, "遗漏提醒 - 249");
    EXPECT_TRUE(logs.contains("已显示延后的遗漏弹窗消息: 200 条", LogLevel::INFO));
}

TEST_F(PopupServiceTest, ANewRequestAfterTheModalClosesGoesBehindTheWaitingOnes) {
    make();
    service->set_retry_interval(1h);  // the pending retry never comes within the test
    {
        // The inner scope ends the dialog by destroying it, so no modal is open when the third
        // request arrives.
        QDialog dialog;
        dialog.setModal(true);
        dialog.show();
        request(1);
        request(2);
    }
    request(3);
    // With the retry an hour away, only the third request can have brought out the first two. It
    // empties the queue before showing its own message, which keeps the order.
    EXPECT_EQ(window.titles(), (std::vector<QString>{"遗漏提醒 - 1", "遗漏提醒 - 2", "遗漏提醒 - 3"}));
    EXPECT_TRUE(service->pending_popups().empty());
}

TEST_F(PopupServiceTest, AModalWindowWithoutWidgetHoldsBackToo) {
    make();
    // QApplication::activeModalWidget() knows widgets only, so a bare QWindow is noticed only if
    // the service also looks at modal windows.
    QWindow modal;
    modal.setModality(Qt::ApplicationModal);
    modal.show();
    request(1);
    EXPECT_EQ(service->pending_popups().size(), 1u);
    modal.hide();
    ASSERT_TRUE(test::spin_until([&] { return window.messages.size() == 1u; }));
}

TEST_F(PopupServiceTest, SwitchingOffKeepsWhatWasHeldBack) {
    make();
    {
        QDialog dialog;
        dialog.setModal(true);
        dialog.show();
        request(1);
        // The switch is applied when a request arrives. What is already in the queue was accepted
        // earlier and is still shown.
        service->set_enabled(false);
    }
    ASSERT_TRUE(test::spin_until([&] { return window.messages.size() == 1u; }));
}

TEST_F(PopupServiceTest, AnUnreachableWindowLosesEachMessageWithOneErrorLine) {
    make();
    window.failing = true;
    test::LogCapture logs;
    {
        QDialog dialog;
        dialog.setModal(true);
        dialog.show();
        for (int i = 0; i < 3; ++i) request(i);
    }
    // The window fails for each message separately, so one failure does not stop the rest. The
    // closing line counts all three taken from the queue.
    ASSERT_TRUE(test::spin_until([&] { return logs.contains("已显示延后的遗漏弹窗消息: 3 条"); }));
    EXPECT_EQ(logs.count("显示弹窗提醒失败: window gone", LogLevel::ERROR), 3);

    // Built without a callback, the service has no window to reach. It logs the same error instead
    // of failing.
    PopupNotificationService without_window;
    logs.clear();
    without_window.show_popup("t", "m", payload(1));
    EXPECT_TRUE(logs.contains("显示弹窗提醒失败: ", LogLevel::ERROR));
}

TEST_F(PopupServiceTest, TestPopupIgnoresTheSwitchAndAnOpenModal) {
    make();
    service->set_enabled(false);
    QDialog dialog;
    dialog.setModal(true);
    dialog.show();
    service->test_popup();
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].title, "弹窗提醒 - 测试");
    EXPECT_EQ(window.messages[0].message, "这是一条测试弹窗提醒消息。");
    const OmissionAlertPayload expected{"TEST", "万位", "大小", "大", 99, 80, 120, "12345", ""};
    EXPECT_EQ(window.messages[0].payload, expected) << "no timestamp";

    window.failing = true;
    test::LogCapture logs;
    service->test_popup();
    EXPECT_TRUE(logs.contains("测试弹窗失败: window gone", LogLevel::ERROR));
}

TEST_F(PopupServiceTest, TheStoredSwitchIsReadAtStart) {
    // A number instead of a boolean: the stored value is judged by whether it counts as true, not
    // by its type.
    test::write_file(wd.file("data/user_settings.json"), "{\"popup_notification\": {\"enabled\": 0}}");
    make();
    EXPECT_FALSE(service->is_enabled()) << "a stored zero reads as off";
    service.reset();
    reset_user_settings();
    // A file that cannot be parsed counts as having no stored choice, so the service starts
    // switched on.
    test::write_file(wd.file("data/user_settings.json"), "{broken");
    make();
    EXPECT_TRUE(service->is_enabled());
}

}  // namespace
