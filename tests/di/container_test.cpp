/*
 * Exercises the dependency container first as a bare registry and configuration reader, then as
 * the holder of the whole service graph that composition_root::initialize builds into it. The
 * tests that start the services share one path: enter a scoped working folder, parse a YAML text,
 * hand it over with set_config, run initialize, look services up by name and run shutdown. The
 * configuration has to be set before initialize, because the services take their settings while
 * they are built. Paths such as data/lottery.db are relative, so each start works on the files of
 * its own scoped folder. Log texts are compared literally, which makes their wording part of what
 * is checked here.
 */
#include "src/application/auto_lottery/auto_lottery_service.h"
#include "src/application/cloud_sync/cloud_game_sync_adapter.h"
#include "src/application/dashboard/dashboard_service.h"
#include "src/application/draws/lottery_data_hub.h"
#include "src/application/draws/lottery_data_hub_test_access.h"
#include "src/application/draws/pattern_data_hub.h"
#include "src/application/notification/notification_service.h"
#include "src/application/omission_monitor/omission_monitor_test_access.h"
#include "src/core/signals/signal_bus.h"
#include "src/core/utils/beijing_time.h"
#include "src/entry/composition_root.h"
#include "src/infrastructure/api/api_adapter.h"
#include "src/infrastructure/async_core/async_coordinator.h"
#include "src/infrastructure/async_core/sync.h"
#include "src/infrastructure/cache/cache_manager.h"
#include "src/infrastructure/settings/user_settings.h"
#include "tests/support/draw_game_simulator.h"
#include "tests/support/draw_store.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/test_support.h"

#include <QJsonArray>

#include <algorithm>

#include <gtest/gtest.h>

// A lookup of an unknown name throws a KeyError that carries the name, and a second registration
// under a known name replaces the first instead of being refused.
TEST(Container, RegistryLookups) {
    test::LogCapture capture;
    DIContainer c;
    EXPECT_FALSE(c.has("settings_manager"));
    try {
        // This call has to throw; FAIL() is reached only when it returns, for instance with an
        // empty pointer in place of the error.
        c.get<int>("settings_manager");
        FAIL() << "expected KeyError";
    } catch (const KeyError& e) {
        EXPECT_STREQ(e.what(), "实例不存在: settings_manager");
    }
    auto a = std::make_shared<int>(1);
    auto b = std::make_shared<int>(2);
    c.register_instance("x", a);
    c.register_instance("x", b);
    // Shared pointers compare by address, so this demands the very object registered last, not
    // merely an int of equal value.
    EXPECT_EQ(c.get<int>("x"), b);
    EXPECT_EQ(c.get<int>("x"), c.get<int>("x"));
    // Replacing an entry is logged just like adding one, hence two records for the one name.
    EXPECT_EQ(capture.count("注册实例: x", LogLevel::DEBUG), 2);
}

// A dotted path yields the caller's default only when a step of it cannot be found. What is found
// is returned as it stands, null included.
TEST(Container, ConfigurationReads) {
    DIContainer c;
    c.set_config(parse_yaml("api: {timeout: null}\ntext: abc\ngames: {TRON1: {name: n}}\n"));
    // The api map exists but has no max_retries in it, so the last step of the path fails and the
    // default 3 comes back.
    EXPECT_EQ(c.get_config("api.max_retries", 3), ConfigValue(3));
    EXPECT_TRUE(c.get_config("api.timeout", 30).is_null()) << "a present null is not missing";
    // The walk reaches the text "abc", which has no children, so text.sub counts as missing and
    // gives 7 rather than an error.
    EXPECT_EQ(c.get_config("text.sub", 7), ConfigValue(7));
    // The default passed here is an empty map, in which TRON1 could not be found; the hit
    // therefore proves that the configured map was returned.
    EXPECT_TRUE(c.get_config("games", ConfigValue::map()).find("TRON1"));
    // Setting no configuration at all drops the earlier one and leaves an empty map, so config()
    // can still be asked for its size.
    c.set_config(std::nullopt);
    EXPECT_EQ(c.config()->size(), 0u);
    c.set_config(parse_yaml("- a\n"));
    EXPECT_TRUE(c.config()->is_map()) << "a sequence counts as empty";
}

// Three contents of the same file are tried one after another, each with a fresh container: empty,
// malformed and valid. Each write replaces the file of the block before it.
TEST(Container, FallbackLoaderReadsTheWorkingDirectoryFirst) {
    test::ScopedWorkdir wd;
    {
        test::LogCapture capture;
        DIContainer c;
        // An empty file is a successful load of nothing: the success message appears and the map
        // has size 0.
        test::write_file("config/config.yaml", "");
        c._load_config_if_exists();
        EXPECT_TRUE(capture.contains("从 config/config.yaml 加载配置成功"));
        EXPECT_EQ(c.config()->size(), 0u);
    }
    {
        test::LogCapture capture;
        DIContainer c;
        // The brace is never closed. The loader logs the parse error once and falls back to an
        // empty configuration with a warning; it does not throw.
        test::write_file("config/config.yaml", "a: {b\n");
        c._load_config_if_exists();
        EXPECT_EQ(capture.count("加载配置文件失败 config/config.yaml: ", LogLevel::ERROR), 1);
        EXPECT_TRUE(capture.contains("未找到配置文件，使用空配置", LogLevel::WARNING));
    }
    {
        DIContainer c;
        test::write_file("config/config.yaml", "thread_pool: {max_workers: 2}\n");
        c._load_config_if_exists();
        EXPECT_EQ(c.get_config("thread_pool.max_workers"), ConfigValue(2));
    }
}

TEST(Container, ConfigFolderInsteadOfAFileIsNotAnEmptyConfiguration) {
    test::ScopedWorkdir wd;
    // mkpath makes a folder that bears the file's name, so the path exists but cannot be read as a
    // file.
    QDir().mkpath("config/config.yaml");
    test::LogCapture capture;
    DIContainer c;
    c._load_config_if_exists();
    EXPECT_EQ(capture.count("加载配置文件失败 config/config.yaml: [Errno 21] Is a directory", LogLevel::ERROR), 1);
    // If the failed read were taken for empty text, the loader would report success just as it
    // does for an empty file, and the mistake would stay hidden.
    EXPECT_FALSE(capture.contains("加载配置成功"));
}

// Every setting the container reads follows one rule set: texts as written,
// durations with their fractions, null as the setting's own meaning, and a
// value of the wrong kind logged with its key before the default is used.
TEST(Container, SettingsAreReadByOneRuleSet) {
    // One row holds a piece of YAML and the values the started services must then show. The last
    // two members have defaults, so a row names them only when it expects something else.
    struct Case {
        const char* yaml;
        // No value stands for "no key": a row without the setting, with a null, with an empty text
        // or with a list in its place expects the same result.
        std::optional<QString> api_key;
        double ttl;
        // Null and zero differ here: a null timeout is accepted and gives 0, while a written 0 is
        // refused with a warning and gives the default 30.
        double timeout;
        int max_size;
        const char* warning;  // fragment of the one warning expected, or nullptr
        qint64 max_response_bytes = APIAdapter::kDefaultMaxResponseBytes;
        int max_retries = 3;
    };
    // The keys made of digits guard against a detour through a number: 0012345 would lose its
    // zeros, and the 22-digit key does not fit a 64-bit integer. In the same way 1.0e+30 is a
    // valid number but too large for max_size, so it is refused by range and not by kind.
    const Case cases[] = {
        {"api_key: qmwvhxrtzk\n", QString("qmwvhxrtzk"), 300, 30, 1000, nullptr},
        {"api_key: 0012345\n", QString("0012345"), 300, 30, 1000, nullptr},
        {"api_key: 9876543210123456789012\n", QString("9876543210123456789012"), 300, 30, 1000, nullptr},
        {"api_key:\n", std::nullopt, 300, 30, 1000, nullptr},
        {"api_key: ''\n", std::nullopt, 300, 30, 1000, nullptr},
        {"api_key: [a]\n", std::nullopt, 300, 30, 1000, "配置项 api_key 的值无效 (应为文本, 实际为列表)"},
        {"cache: {default_ttl: 0.5, max_size: 20}\n", std::nullopt, 0.5, 30, 20, nullptr},
        {"cache: {default_ttl: null, max_size: null}\n", std::nullopt, 300, 30, 1000, nullptr},
        {"cache: {default_ttl: [1]}\n", std::nullopt, 300, 30, 1000,
         "配置项 cache.default_ttl 的值无效 (应为数字, 实际为列表)"},
        {"cache: {max_size: 1.0e+30}\n", std::nullopt, 300, 30, 1000, "配置项 cache.max_size 的值无效 (超出整数范围"},
        {"api: {timeout: 2.5}\n", std::nullopt, 300, 2.5, 1000, nullptr},
        {"api: {timeout: null}\n", std::nullopt, 300, 0, 1000, nullptr},
        {"api: {timeout: ten}\n", std::nullopt, 300, 30, 1000, "配置项 api.timeout 的值无效 (应为数字, 实际为文本)"},
        {"api: [1, 2]\n", std::nullopt, 300, 30, 1000, "配置项 api 无效 (应为映射, 实际为列表), api."},
        {"cache:\n", std::nullopt, 300, 30, 1000, nullptr},
        // Numbers outside their sensible range take the default, and say so.
        {"api: {max_response_bytes: 100000, max_retries: 1}\n", std::nullopt, 300, 30, 1000, nullptr, 100000, 1},
        {"api: {max_response_bytes: 0}\n", std::nullopt, 300, 30, 1000,
         "配置项 api.max_response_bytes 的值无效 (应在 1024 到 1073741824 之间, 实际为 0), 使用默认值: 4194304"},
        {"api: {max_response_bytes: -1}\n", std::nullopt, 300, 30, 1000,
         "配置项 api.max_response_bytes 的值无效 (应在 1024 到 1073741824 之间, 实际为 -1)"},
        {"api: {max_retries: 0}\n", std::nullopt, 300, 30, 1000,
         "配置项 api.max_retries 的值无效 (应在 1 到 100 之间, 实际为 0), 使用默认值: 3"},
        {"api: {timeout: 0}\n", std::nullopt, 300, 30, 1000,
         "配置项 api.timeout 的值无效 (应大于 0, 实际为 0), 使用默认值: 30.0"},
        {"cache: {max_size: 0}\n", std::nullopt, 300, 30, 1000,
         "配置项 cache.max_size 的值无效 (应在 1 到 1000000 之间, 实际为 0), 使用默认值: 1000"},
        {"cache: {default_ttl: -5}\n", std::nullopt, 300, 30, 1000,
         "配置项 cache.default_ttl 的值无效 (应大于 0, 实际为 -5), 使用默认值: 300.0"},
    };
    for (const Case& c : cases) {
        // Declared before the container, the folder is destroyed after it, so the database and
        // other files of a row outlive the services that use them. A new folder per row also keeps
        // stored data from reaching the next one.
        test::ScopedWorkdir wd;
        // The capture has to exist before initialize runs, since the warnings about settings are
        // written while the services are built.
        test::LogCapture capture(LogLevel::WARNING);
        DIContainer container;
        // The row's text is appended to a document that already holds thread_pool, so a row of
        // this table must not bring a thread_pool key of its own.
        container.set_config(parse_yaml(std::string("thread_pool: {max_workers: 1}\n") + c.yaml));
        test::run(composition_root::initialize(container));
        EXPECT_EQ(hub_access(*container.get<LotteryDataHub>("lottery_hub")).api_key(), c.api_key) << c.yaml;
        // Comparing doubles exactly is fine for these rows: 0.5, 2.5 and the whole numbers have
        // exact binary forms and are not computed.
        EXPECT_EQ(container.get<CacheManager>("cache_manager")->default_ttl, c.ttl) << c.yaml;
        EXPECT_EQ(container.get<CacheManager>("cache_manager")->max_size, c.max_size) << c.yaml;
        EXPECT_EQ(container.get<APIAdapter>("api_adapter")->timeout(), c.timeout) << c.yaml;
        EXPECT_EQ(container.get<APIAdapter>("api_adapter")->max_response_bytes(), c.max_response_bytes) << c.yaml;
        EXPECT_EQ(container.get<APIAdapter>("api_adapter")->max_retries(), c.max_retries) << c.yaml;
        // Only what the settings gave rise to (a service may warn of its own files).
        std::vector<std::string> warnings;
        // rfind with position 0 can match only at the start, so this keeps the messages that begin
        // with one of the two prefixes.
        for (const auto& m : capture.messages(LogLevel::WARNING))
            if (m.rfind("配置项", 0) == 0 || m.rfind("配置值", 0) == 0) warnings.push_back(m);
        if (c.warning) {
            // Must stop the test on failure, because the next line reads warnings[0].
            ASSERT_FALSE(warnings.empty()) << c.yaml;
            EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << c.yaml << ": " << warnings[0];
        } else {
            // The streamed text is evaluated only when the expectation fails, that is when the
            // vector has an element, so warnings[0] is not read from an empty one.
            EXPECT_TRUE(warnings.empty()) << c.yaml << ": " << warnings[0];
        }
        test::run(composition_root::shutdown(container));
    }
}

// The worker count is read by the same rule: outside 1 to 256 it is logged
// and the default (4) is used, so the start goes on with a working pool.
TEST(Container, AWorkerCountOutsideItsRangeTakesTheDefault) {
    struct Case {
        const char* yaml;
        int workers;
        const char* warning;  // the one warning expected, or nullptr
    };
    // The rows sit on both edges of the range: 0 and 257 are the first values outside and fall
    // back to 4, while 1 and 256 are the last ones inside and are kept.
    const Case cases[] = {
        {"thread_pool: {max_workers: 0}\n", 4,
         "配置项 thread_pool.max_workers 的值无效 (应在 1 到 256 之间, 实际为 0), 使用默认值: 4"},
        {"thread_pool: {max_workers: -2}\n", 4,
         "配置项 thread_pool.max_workers 的值无效 (应在 1 到 256 之间, 实际为 -2), 使用默认值: 4"},
        {"thread_pool: {max_workers: 257}\n", 4,
         "配置项 thread_pool.max_workers 的值无效 (应在 1 到 256 之间, 实际为 257), 使用默认值: 4"},
        {"thread_pool: {max_workers: 1}\n", 1, nullptr},
        {"thread_pool: {max_workers: 256}\n", 256, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.yaml);
        test::ScopedWorkdir wd;
        test::LogCapture capture(LogLevel::WARNING);
        DIContainer container;
        container.set_config(parse_yaml(c.yaml));
        // A throw here would leave no usable coordinator for the lookups below, so the test ends
        // at once instead of going on.
        ASSERT_NO_THROW(test::run(composition_root::initialize(container)));
        auto coordinator = container.get<AsyncCoordinator>("async_coordinator");
        EXPECT_EQ(coordinator->thread_pool.max_workers(), c.workers);
        // A pool could report the right size and still not work; a job is sent through it and its
        // result awaited.
        EXPECT_EQ(test::run(coordinator->run_in_thread([] { return 7; })), 7) << "the pool runs work";
        std::vector<std::string> warnings;
        for (const auto& m : capture.messages(LogLevel::WARNING))
            if (m.rfind("配置项", 0) == 0) warnings.push_back(m);
        // The entire vector is compared, which is stricter than the table above: exactly one
        // settings warning, with its full text and the default it names.
        if (c.warning)
            EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
        else
            EXPECT_TRUE(warnings.empty()) << warnings.front();
        test::run(composition_root::shutdown(container));
    }
}

// Follows a key from the YAML text through the hub to the query string of a real HTTP request.
// Read as a number, 000123 would arrive as 123.
TEST(Container, KeyOfDigitsReachesTheServerAsWritten) {
    test::ScopedWorkdir wd;
    fake_http::FakeHttpServer server;
    // Listening comes first because the address put into the configuration below is the one the
    // server got.
    ASSERT_TRUE(server.listen());
    // An empty list in a successful reply is enough: only the request matters here, and there are
    // no draws to store.
    server.route("/data", fake_http::Response::json(QJsonObject{{"info", "success"}, {"data", QJsonArray{}}}));
    DIContainer container;
    // One try only, so that the request count below stays at one. The address is quoted to keep it
    // a single YAML value despite its colons.
    container.set_config(parse_yaml("thread_pool: {max_workers: 1}\napi: {base_url: '" +
                                    server.base_url().toStdString() +
                                    "', max_retries: 1, max_response_bytes: 100000}\napi_key: 000123\n"));
    test::run(composition_root::initialize(container));
    EXPECT_EQ(container.get<APIAdapter>("api_adapter")->max_response_bytes(), 100000);
    test::run(container.get<LotteryDataHub>("lottery_hub")->sync_game("TRON1", 5, false));
    // Stops the test when no request came, since the next line reads the first one.
    ASSERT_EQ(server.request_count(), 1);
    EXPECT_EQ(server.requests()[0].query_value("key"), QStringLiteral("000123"));
    test::run(composition_root::shutdown(container));
}

TEST(Container, ShutdownOfAnEmptyRegistry) {
    test::LogCapture capture;
    DIContainer c;
    // Drops anything logged while the container was constructed, so that the exact comparison
    // below sees the shutdown alone.
    capture.clear();
    test::run(composition_root::shutdown(c));
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"正在关闭依赖注入容器...", "依赖注入容器已关闭"}));
}

// A start that fails halfway must leave a container that can still be shut down, closing what had
// been registered by then.
TEST(Container, DatabaseThatCannotBeOpenedStopsTheStartUp) {
    test::ScopedWorkdir wd;
    // A regular file takes the name of the parent folder, so blocker/lottery.db can be neither
    // created nor opened.
    test::write_file("blocker", "a file where the database folder should be");
    DIContainer c;
    c.set_config(parse_yaml("database: {path: blocker/lottery.db}\n"));
    EXPECT_THROW(test::run(composition_root::initialize(c)), std::exception);
    // The coordinator is registered before the database is opened, so it is the one entry left
    // when the opening throws.
    EXPECT_EQ(c.registered_names(), std::vector<std::string>{"async_coordinator"});
    // Set up after the failed start, so the list below holds only messages of the shutdown. It
    // includes the coordinator's own closing steps, which would be missing if the half-finished
    // start were skipped over.
    test::LogCapture capture;
    test::run(composition_root::shutdown(c));
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{"正在关闭依赖注入容器...", "正在关闭异步协调器...", "所有任务已取消",
                                        "线程池已关闭", "异步协调器已关闭", "依赖注入容器已关闭"}));
}

TEST(Container, FreshMachineCreatesTheDataFolder) {
    test::ScopedWorkdir wd;
    DIContainer c;
    c.set_config(parse_yaml("thread_pool: {max_workers: 2}\n"));
    test::run(composition_root::initialize(c));
    EXPECT_TRUE(QFileInfo::exists("data/lottery.db"));
    // The names are compared in order as well as in number, so adding, removing or moving a
    // registration in the composition root has to be matched here.
    EXPECT_EQ(c.registered_names(), (std::vector<std::string>{"async_coordinator",
                                                              "async_db",
                                                              "lottery_repository",
                                                              "pattern_repository",
                                                              "position_repository",
                                                              "omission_condition_repository",
                                                              "stats_repository",
                                                              "cache_manager",
                                                              "api_adapter",
                                                              "event_bus",
                                                              "signal_bus",
                                                              "lottery_hub",
                                                              "pattern_hub",
                                                              "cloud_sync_service",
                                                              "dashboard_service",
                                                              "position_service",
                                                              "auto_lottery_service",
                                                              "game_data_service",
                                                              "pattern_analysis_service",
                                                              "omission_monitor_service",
                                                              "notification_service",
                                                              "sound_service",
                                                              "popup_notification_service"}));
    EXPECT_TRUE(c.get<PatternDataHub>("pattern_hub")->position_service) << "the hub receives the position service";
    // The member is typed by an interface; the cast shows that the cloud adapter stands behind it
    // and gives access to the service it wraps.
    const auto* cloud =
        dynamic_cast<CloudGameSyncAdapter*>(c.get<DashboardService>("dashboard_service")->cloud_sync_service.get());
    ASSERT_NE(cloud, nullptr) << "the dashboard receives the cloud sync service";
    // Pointer equality matters: a second service object would have a separate cancel flag, and a
    // cancel set on the registered one would not reach the dashboard's work.
    EXPECT_EQ(cloud->service, c.get<CloudSyncService>("cloud_sync_service"))
        << "the one registered, with its cancel flag";
    test::run(composition_root::shutdown(c));
}

TEST(Container, NotificationHistoryReachesItsFileBeforeTheContainerCloses) {
    test::ScopedWorkdir wd;
    // User settings live outside the container, so they are reset before and after the test to
    // keep other tests' values out and this one's in.
    reset_user_settings();
    {
        DIContainer c;
        c.set_config(parse_yaml("notification: {history_path: data/alerts.json}\n"));
        test::run(composition_root::initialize(c));
        // This copy of the shared pointer keeps the service object alive past the shutdown, so it
        // can still be asked for its counts.
        auto notification = c.get<NotificationService>("notification_service");
        // The configured name ends in .json, but the history is kept in a database beside it with
        // the ending .sqlite3.
        EXPECT_EQ(notification->history_db_path(), "data/alerts.sqlite3");
        // The alert goes out on the global bus, as a service would send it. The shutdown follows
        // at once, so the record has to be stored by the closing itself.
        Q_EMIT signalBus().omission_alert(
            OmissionAlertPayload{"TRON1", "万位", "大小", "大", 9, 8, 10, "1,2,3,4,5", ""});
        test::run(composition_root::shutdown(c));
        EXPECT_EQ(notification->count_notification_history(), 1);
        EXPECT_EQ(notification->pending_count(), 0u) << "written by the shutdown, not left pending";
    }
    reset_user_settings();
}

TEST(Container, TheMonitorStartsWithThePresetsOfEveryConfiguredGame) {
    test::ScopedWorkdir wd;
    test::LogCapture capture;
    {
        // This container ends with the block, so the second start below finds the folder with no
        // earlier services still alive.
        DIContainer c;
        c.set_config(parse_yaml("thread_pool: {max_workers: 2}\ngames: {TRON1: {name: a}, Binance1: {name: b}}\n"));
        test::run(composition_root::initialize(c));
        auto monitor = c.get<OmissionMonitorService>("omission_monitor_service");
        EXPECT_TRUE(test_access(monitor)._is_initialized());
        EXPECT_EQ(monitor->get_conditions_by_game("TRON1").size(), 132u);
        EXPECT_EQ(monitor->get_conditions_by_game("Binance1").size(), 132u);
        // Two configured games give two batches of 132 conditions, each logged as one message
        // rather than one per condition.
        EXPECT_EQ(capture.count("批量添加遗漏监听条件: 132条", LogLevel::INFO), 2) << "one batch per game";
        test::run(composition_root::shutdown(c));
        EXPECT_TRUE(capture.contains("遗漏监听服务已关闭", LogLevel::INFO));
    }
    // The next start finds them all stored.
    DIContainer again;
    again.set_config(parse_yaml("thread_pool: {max_workers: 2}\ngames: {TRON1: {name: a}, Binance1: {name: b}}\n"));
    // Without this, the batch messages of the first start would still be in the capture and the
    // check that nothing is added again would fail.
    capture.clear();
    test::run(composition_root::initialize(again));
    // 2 games times 132 presets make 264; a start that added them anew would show more or log
    // another batch.
    EXPECT_EQ(again.get<OmissionMonitorService>("omission_monitor_service")->get_all_conditions().size(), 264u);
    EXPECT_FALSE(capture.contains("批量添加遗漏监听条件"));
    test::run(composition_root::shutdown(again));
}

// A program that was off for a while: the start-up synchronisation stores the
// draws it missed without announcing them, and the conditions of every game,
// not only of one announced later, are brought up to the newest of them.
TEST(Container, TheStartUpSyncCatchesTheConditionsOfEveryGameUp) {
    test::ScopedWorkdir wd;
    fake_http::FakeHttpServer server;
    ASSERT_TRUE(server.listen());
    const QStringList games{"TRON1", "Binance1"};
    // Its clock stands still: no draw comes while the test runs.
    fake_http::DrawGameSimulator simulator{fake_http::DrawGameSimulatorOptions{
        .games = games, .history = 400, .now = [frozen = QDateTime::currentDateTimeUtc()] { return frozen; }}};
    simulator.install(server);
    // The schedule has six fields, seconds first, and fires at midnight on 1 January. That keeps
    // scheduled draws out of the test, so the catching up has to come from the start-up
    // synchronisation.
    const std::string config = "thread_pool: {max_workers: 2}\napi: {base_url: '" + server.base_url().toStdString() +
                               "', max_retries: 1}\ngames:\n"
                               "  TRON1: {name: a, lottery_schedule: {cron_expression: '0 0 0 1 1 *'}}\n"
                               "  Binance1: {name: b, lottery_schedule: {cron_expression: '0 0 0 1 1 *'}}\n";
    {
        // The last run: the oldest 100 draws of each game stored and counted.
        DIContainer c;
        c.set_config(parse_yaml(config));
        test::run(composition_root::initialize(c));
        auto hub = c.get<LotteryDataHub>("lottery_hub");
        auto monitor = c.get<OmissionMonitorService>("omission_monitor_service");
        for (const QString& game : games) {
            QList<LotteryData> draws;
            for (const fake_http::SimulatedDraw& d : simulator.history(game, 0, 100))
                draws << test::draw_record(game, d);
            // The draws are stored before the update is asked to count, as the update is handed
            // the game but no draws.
            test::run(hub_access(*hub).save_api_data(game, draws, false));
            test::run(test_access(monitor)._process_lottery_incremental_update(game, {}));
        }
        test::run(composition_root::shutdown(c));
    }

    // The same folder is used again, so this run begins with 100 of the 400 draws of each game and
    // has a gap of 300 to fill.
    DIContainer c;
    c.set_config(parse_yaml(config));
    test::run(composition_root::initialize(c));
    auto monitor = c.get<OmissionMonitorService>("omission_monitor_service");
    // The captures of a coroutine lambda live in the lambda object, not in the coroutine. Naming
    // it keeps them valid until run has finished.
    auto body = [&]() -> async_core::Task<> {
        co_await async_core::yield_now();  // from a running loop, as the main routine does
        c.get<AutoLotteryService>("auto_lottery_service")->start_from_config();
    };
    test::run(body());
    for (const QString& game : games) {
        SCOPED_TRACE(game.toStdString());
        // The simulator's clock is frozen, so the newest period read here stays the target for the
        // whole wait.
        const QString newest = simulator.latest(game, 1).front().period;
        const ConditionList conditions = monitor->get_conditions_by_game(game);
        ASSERT_EQ(conditions.size(), 132u);
        // start_from_config has returned by now while the synchronisation may still be going on.
        // The list holds pointers, so each poll sees the current figures without fetching the
        // conditions again.
        ASSERT_TRUE(test::spin_until([&] {
            return std::all_of(conditions.begin(), conditions.end(),
                               [&](const ConditionPtr& k) { return k->figures.last_processed_period == newest; });
        }));
        EXPECT_EQ(test::run(c.get<LotteryDataHub>("lottery_hub")->get_count(game)), 400) << "the whole gap stored";
        // The figures equal a count over the stored draws.
        const OrderedMap<QString, ConditionStats> recount =
            test::run(test_access(monitor)._calculate_conditions_stats_streaming(
                game, conditions, test_access(monitor)._get_position_configs_for_conditions()));
        for (const ConditionPtr& k : conditions) {
            const ConditionStats* s = recount.find(k->get_unique_key());
            // Ends the test on a condition the recount does not know, before the pointer is used.
            ASSERT_NE(s, nullptr) << k->get_unique_key().toStdString();
            EXPECT_EQ(k->figures.current_omission, s->figures.current_omission) << k->get_unique_key().toStdString();
            EXPECT_EQ(k->figures.max_omission, s->figures.max_omission) << k->get_unique_key().toStdString();
            EXPECT_EQ(k->figures.appear_count, s->figures.appear_count) << k->get_unique_key().toStdString();
            EXPECT_EQ(k->figures.last_hit_period, s->figures.last_hit_period) << k->get_unique_key().toStdString();
        }
    }
    test::run(composition_root::shutdown(c));
}
