#pragma once

// The world of the tests that run the whole program: its own composition of
// the services on a temporary data folder, with the draw-data API played by
// the loopback simulator.

#include "src/entry/composition_root.h"
#include "src/infrastructure/di/container.h"
#include "src/infrastructure/settings/user_settings.h"
#include "src/presentation/ui/views/page_tasks.h"
#include "tests/support/draw_game_simulator.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/test_support.h"
#include "tests/support/window_snapshot.h"

#include <gtest/gtest.h>

namespace app_test {

inline const QString kKey = QStringLiteral("wqzrtkvmhp");
inline const QStringList kGames = {QStringLiteral("Ethereum1"), QStringLiteral("TRON1"), QStringLiteral("Binance1")};

// The program's configuration on the loopback API at `url` (the cloud
// export service on the same server), `games` enabled.
inline std::string program_config(const std::string& url, const QStringList& games) {
    static const QHash<QString, QString> names = {{QStringLiteral("Ethereum1"), QStringLiteral("以太坊分分彩")},
                                                  {QStringLiteral("TRON1"), QStringLiteral("波场分分彩")},
                                                  {QStringLiteral("Binance1"), QStringLiteral("币安分分彩")}};
    std::string yaml =
        "thread_pool: {max_workers: 2}\n"
        "database: {path: data/lottery.db}\n"
        "api: {base_url: '" +
        url + "', timeout: 5, max_retries: 1}\napi_key: " + kKey.toStdString() + "\ncloud_sync: {base_url: '" + url +
        "', api_key: cloudkey}\n"
        "notification: {history_path: data/notification_history.json}\n"
        "games:\n";
    for (const QString& g : games)
        yaml += "  " + g.toStdString() + ": {name: " + names.value(g).toStdString() + ", code: " + g.toStdString() +
                ", enabled: true}\n";
    return yaml;
}

// The program as it starts: the real container initialised on a temporary
// data folder, the draw-data API on the loopback.
class AppWorld : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::use_program_style(); }

    void SetUp() override {
        reset_user_settings();
        ASSERT_TRUE(server.listen());
        server.route(QStringLiteral("/data"), [this](const fake_http::Request& r) { return simulator.answer(r); });
        container.set_config(parse_yaml(program_config(server.base_url().toStdString(), kGames)));
        test::run(composition_root::initialize(container));
    }

    void TearDown() override {
        EXPECT_TRUE(test::spin_until([] { return PageTasks::running_total() == 0; }));
        test::run(composition_root::shutdown(container));
        reset_user_settings();
    }

    test::ScopedWorkdir workdir;
    test::LogCapture log;
    fake_http::FakeHttpServer server;
    fake_http::DrawGameSimulator simulator{fake_http::DrawGameSimulatorOptions{.history = 120, .key = kKey}};
    DIContainer container;
};

}  // namespace app_test
