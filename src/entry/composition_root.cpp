#include "src/entry/composition_root.h"

#include "src/application/auto_lottery/auto_lottery_service.h"
#include "src/application/cloud_sync/cloud_game_sync_adapter.h"
#include "src/application/cloud_sync/cloud_sync_service.h"
#include "src/application/notification/notification_service.h"
#include "src/application/notification/popup_notification_service.h"
#include "src/application/notification/sound_service.h"
#include "src/application/omission_monitor/omission_monitor_service.h"
#include "src/core/app_identity.h"
#include "src/core/event_bus/event_bus.h"

#include "src/application/dashboard/dashboard_service.h"
#include "src/application/draws/lottery_data_hub.h"
#include "src/application/draws/pattern_data_hub.h"
#include "src/application/game_data/game_data_service.h"
#include "src/application/pattern_analysis/pattern_analysis_service.h"
#include "src/application/position/position_service.h"
#include "src/core/logger_manager.h"
#include "src/core/signals/signal_bus.h"
#include "src/core/signals/storage_faults.h"
#include "src/infrastructure/api/api_adapter.h"
#include "src/infrastructure/async_core/async_coordinator.h"
#include "src/infrastructure/async_core/sync.h"
#include "src/infrastructure/cache/cache_manager.h"
#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/db_maintenance.h"
#include "src/infrastructure/database/draw_derived_data.h"
#include "src/infrastructure/database/omission_condition_repository.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "src/infrastructure/database/repositories/pattern_repository.h"
#include "src/infrastructure/database/repositories/position_repository.h"
#include "src/infrastructure/database/repositories/stats_repository.h"
#include "src/infrastructure/database/store_fault.h"
#include "src/infrastructure/settings/user_settings.h"

#include "src/core/utils/py_compat.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <filesystem>

namespace {
const Logger kLog = get_logger("src.infrastructure.di.container");

// The draw-data API on this machine (the bundled simulator's address), used
// when the configuration names none. The API key has no built-in value: it is
// a setting of the deployment (config.yaml), and without one no key is sent.
const std::string kDefaultApiBaseUrl = "http://127.0.0.1:8765";

// Once the start's own reads are done, one game at a time with a pause after
// each: the read connection stays free for the pages most of the time.
async_core::Task<> check_stored_periods(std::shared_ptr<LotteryRepository> repository) {
    try {
        co_await async_core::sleep(std::chrono::seconds(5));
        co_await repository->report_non_digit_periods(std::chrono::milliseconds(100));
    } catch (const std::exception& e) {
        kLog.error("检查已存期号失败: " + std::string(e.what()));
    }
}

// What the user can do about a damaged store: a backup is named only where
// the settings page made one (the newest finished one). `running`: the
// program is still up and must be left first.
QString damaged_store_remedy(const QString& db_file, bool running) {
    const QString leave = running ? QStringLiteral("请退出程序，") : QStringLiteral("请");
    if (const std::optional<QString> backup = newest_database_backup(db_file.toStdString()))
        return leave + QStringLiteral("用备份 ") + *backup + QStringLiteral(" 替换它，或移走它后重启以新建数据库。");
    return leave + QStringLiteral("移走它后重启以新建数据库（没有可用的备份）。");
}

// Why the store could not be opened at start, as the user reads it; for a
// damaged file with what helps, as the running notice says it.
std::string describe_start_failure(const SqliteError& error, const QString& db_path) {
    std::string text = describe_store_failure(error, db_path);
    const std::optional<StoreFault> fault = store_fault_of(error.code(), db_path);
    if (fault && fault->kind == StoreFault::Kind::Damaged)
        text += (QStringLiteral("。") + damaged_store_remedy(fault->file, /*running=*/false)).toStdString();
    return text;
}

// The user hears of a store that cannot be written once per fault (it is
// over at the next write that succeeds) and of a damaged store once a run.
AsyncDB::FaultWatch store_fault_notice() {
    const QString key = QString::fromLatin1(kDatabaseFaultKey);
    auto failed = [key](const StoreFault& fault, bool write) {
        if (fault.kind == StoreFault::Kind::Damaged) {
            report_storage_fault({QString::fromLatin1(kDatabaseDamagedKey), QStringLiteral("数据库已损坏"),
                                  fault.text() + QStringLiteral("。程序不会改动它。") +
                                      damaged_store_remedy(fault.file, /*running=*/true)});
            return;
        }
        if (!write) return;  // logged by the engine; a read that fails on a sound file has no remedy to offer
        report_storage_fault({key, QStringLiteral("数据库无法写入"),
                              fault.text() + QStringLiteral("。新的数据暂未保存，") + fault.resume_hint()});
    };
    return {.failed = failed, .writes_again = [key] { clear_storage_fault(key); }};
}

// The draw-data key stored in the user settings ("api.api_key"), when one is.
std::optional<QString> saved_api_key() {
    try {
        const UserSettings::Json key = get_user_settings().get(QStringLiteral("api.api_key"));
        if (key.is_string() && !key.get<std::string>().empty()) return QString::fromStdString(key.get<std::string>());
    } catch (const std::exception& e) {
        kLog.warning(std::string("读取已保存的API Key失败: ") + e.what());
    }
    return std::nullopt;
}

// What each numeric setting may sensibly hold; outside it the default is used (and logged).
constexpr ConfigValue::Range kWorkerRange{.min = 1, .max = 256};
constexpr ConfigValue::Range kCacheSizeRange{.min = 1, .max = 1'000'000};
constexpr ConfigValue::Range kPositive{.min = 0, .above_min = true};
constexpr ConfigValue::Range kAttemptRange{.min = 1, .max = 100};
constexpr ConfigValue::Range kAnswerBytesRange{.min = 1024, .max = 1024.0 * 1024 * 1024};

async_core::Task<> _init_infrastructure(DIContainer& c) {
    auto coordinator =
        std::make_shared<AsyncCoordinator>(c.get_config("thread_pool.max_workers", 4).to_int32(4, kWorkerRange));
    coordinator->start();
    c.register_instance("async_coordinator", coordinator);

    // On a fresh machine data/ does not exist yet: make the database's folder first.
    const QString db_path =
        QString::fromStdString(c.get_config("database.path", "data/lottery.db").to_string("data/lottery.db"));
    const QString db_folder = QFileInfo(db_path).absolutePath();
    if (!QDir().mkpath(db_folder))
        throw std::runtime_error(
            ("无法创建数据库目录: " + db_folder + "（" + folder_problem(path_facts(db_folder)) + "）").toStdString());
    auto db = std::make_shared<AsyncDB>(db_path);
    db->watch_faults(store_fault_notice());
    try {
        co_await db->connect();
        co_await db->init_tables();
    } catch (const SqliteError& e) {
        throw std::runtime_error(describe_start_failure(e, db_path));
    }
    c.register_instance("async_db", db);

    auto lottery_repository = std::make_shared<LotteryRepository>(db);
    // It reads every stored draw: a big store would hold the start up for seconds.
    c.keep_task(async_core::start_soon([lottery_repository] { return check_stored_periods(lottery_repository); },
                                       "stored_periods_check"));
    c.register_instance("lottery_repository", lottery_repository);
    c.register_instance("pattern_repository", std::make_shared<PatternRepository>(db));
    c.register_instance("position_repository", std::make_shared<PositionRepository>(db));
    // Confirms the condition table (init_tables above migrated older layouts); a failure ends the start.
    auto condition_repository = std::make_shared<OmissionConditionRepository>(db);
    try {
        co_await condition_repository->initialize();
    } catch (const SqliteError& e) {
        throw std::runtime_error(describe_start_failure(e, db_path));
    }
    c.register_instance("omission_condition_repository", condition_repository);
    c.register_instance("stats_repository", std::make_shared<StatsRepository>(db));

    c.register_instance("cache_manager", std::make_shared<CacheManager>(
                                             c.get_config("cache.max_size", 1000).to_int32(1000, kCacheSizeRange),
                                             c.get_config("cache.default_ttl", 300).to_double(300, kPositive)));

    // A null time limit means none (0 to the client).
    const ConfigValue timeout = c.get_config("api.timeout", 30);
    c.register_instance(
        "api_adapter",
        std::make_shared<APIAdapter>(
            QString::fromStdString(c.get_config("api.base_url", kDefaultApiBaseUrl).to_string(kDefaultApiBaseUrl)),
            timeout.is_null() ? 0.0 : timeout.to_double(30, kPositive),
            c.get_config("api.max_retries", 3).to_int32(3, kAttemptRange), APIAdapterTiming{},
            c.get_config("api.max_response_bytes", int64_t{APIAdapter::kDefaultMaxResponseBytes})
                .to_int(APIAdapter::kDefaultMaxResponseBytes, kAnswerBytesRange)));

    kLog.info("基础设施层初始化完成");
}

async_core::Task<> _init_core(DIContainer& c) {
    c.register_instance("event_bus", std::make_shared<EventBus>());
    c.register_instance("signal_bus", std::shared_ptr<SignalBus>(&signalBus(), [](SignalBus*) {}));

    // The key as written, whatever YAML makes of it (digits keep their leading
    // zeros); null or empty sends no key.
    std::optional<QString> api_key;
    if (const std::string key = c.get_config("api_key").to_string(""); !key.empty())
        api_key = QString::fromStdString(key);
    // A key the user saved on the settings page wins over the deployment's.
    if (std::optional<QString> saved = saved_api_key()) api_key = saved;
    auto lottery_hub = std::make_shared<LotteryDataHub>(c.get<LotteryRepository>("lottery_repository"),
                                                        c.get<CacheManager>("cache_manager"),
                                                        c.get<APIAdapter>("api_adapter"), api_key);
    // Clearing draws also resets the statistics computed from them.
    lottery_hub->reset_derived_data = [db = c.get<AsyncDB>("async_db")](std::optional<QString> game_code) {
        return reset_draw_derived_data(db, std::move(game_code));
    };
    c.register_instance("lottery_hub", lottery_hub);
    // The times the program runs decide which draws are judged: recorded from now on.
    lottery_hub->watch_runs();

    // Its slot on lottery_data_updated connects here, before any later receiver.
    c.register_instance("pattern_hub",
                        std::make_shared<PatternDataHub>(c.get<PatternRepository>("pattern_repository"), lottery_hub,
                                                         c.get<AsyncCoordinator>("async_coordinator")));

    kLog.info("核心数据层初始化完成");
    co_return;
}

async_core::Task<> _init_application(DIContainer& c) {
    // The cloud export service's address and key are deployment settings (never logged).
    CloudSyncSettings cloud_settings;
    cloud_settings.base_url =
        QString::fromStdString(c.get_config("cloud_sync.base_url", cloud_settings.base_url.toStdString())
                                   .to_string(cloud_settings.base_url.toStdString()));
    cloud_settings.api_key =
        QString::fromStdString(c.get_config("cloud_sync.api_key", cloud_settings.api_key.toStdString())
                                   .to_string(cloud_settings.api_key.toStdString()));
    auto cloud_sync_service = std::make_shared<CloudSyncService>(c.get<LotteryDataHub>("lottery_hub"), cloud_settings);
    c.register_instance("cloud_sync_service", cloud_sync_service);

    c.register_instance(
        "dashboard_service",
        std::make_shared<DashboardService>(c.get<LotteryDataHub>("lottery_hub"), c.get<PatternDataHub>("pattern_hub"),
                                           c.get<LotteryRepository>("lottery_repository"),
                                           std::make_shared<CloudGameSyncAdapter>(cloud_sync_service)));

    auto position_service = std::make_shared<PositionService>(c.get<PositionRepository>("position_repository"));
    co_await position_service->initialize();
    c.register_instance("position_service", position_service);
    c.get<PatternDataHub>("pattern_hub")->position_service = position_service;

    // Started by the main routine once the container is up.
    c.register_instance("auto_lottery_service",
                        std::make_shared<AutoLotteryService>(c.get<LotteryDataHub>("lottery_hub"), c.config()));

    c.register_instance("game_data_service",
                        std::make_shared<GameDataService>(c.get<LotteryDataHub>("lottery_hub"), c.config()));

    c.register_instance("pattern_analysis_service", std::make_shared<PatternAnalysisService>(
                                                        c.get<PatternDataHub>("pattern_hub"), position_service));

    auto omission_monitor = std::make_shared<OmissionMonitorService>(
        c.get<PatternDataHub>("pattern_hub"), c.get<OmissionConditionRepository>("omission_condition_repository"), 300,
        OmissionMonitorOptions{.lottery_hub = c.get<LotteryDataHub>("lottery_hub"),
                               .stats_repository = c.get<StatsRepository>("stats_repository")});
    co_await omission_monitor->initialize();
    if (ConfigValue games = c.get_config("games"); games.is_map() && games.size() > 0) {
        try {
            QStringList game_codes;
            for (const auto& [code, entry] : games.as_map()) game_codes << QString::fromStdString(py_str(code));
            const OrderedMap<QString, int> added =
                co_await omission_monitor->ensure_preset_conditions_for_games(game_codes);
            // Once initialize() has loaded every stored condition, only added presets are missing
            // from the cache (a reload would also wait for the catch-up passes it scheduled).
            bool any_added = false;
            for (const auto& [code, count] : added) any_added = any_added || count > 0;
            if (any_added || !omission_monitor->is_initialized())
                co_await omission_monitor->reload_conditions_from_db();
        } catch (const std::exception& e) {
            kLog.error("启动阶段补齐内置遗漏预设失败: " + std::string(e.what()));
        }
    }
    c.register_instance("omission_monitor_service", omission_monitor);
    // Draws the start-up synchronisation stores without announcing them reach the conditions at once.
    c.get<AutoLotteryService>("auto_lottery_service")->scheduler->on_initial_sync_stored =
        [monitor = std::weak_ptr<OmissionMonitorService>(omission_monitor)](const QString& game_code) {
            if (const std::shared_ptr<OmissionMonitorService> m = monitor.lock()) m->schedule_catch_up(game_code);
        };

    // The notification services come last, after the omission monitor whose alerts they announce;
    // a turn of the loop first (the history store is opened and read at once).
    co_await async_core::yield_now();
    const std::string history_path =
        c.get_config("notification.history_path", NotificationService::DEFAULT_HISTORY_PATH)
            .to_string(NotificationService::DEFAULT_HISTORY_PATH);
    std::shared_ptr<NotificationService> notification_service;
    try {
        notification_service = std::make_shared<NotificationService>(
            NotificationService::Options{.history_storage_path = QString::fromStdString(history_path)});
    } catch (const SqliteError& e) {
        throw std::runtime_error(
            describe_store_failure(e, NotificationHistoryDb::derive_path(QString::fromStdString(history_path)),
                                   QStringLiteral("通知历史数据库")));
    }
    c.register_instance("notification_service", notification_service);
    c.register_instance("sound_service", std::make_shared<SoundService>());
    c.register_instance("popup_notification_service", std::make_shared<PopupNotificationService>());

    kLog.info("应用服务层初始化完成");
}
}  // namespace

namespace composition_root {

async_core::Task<> initialize(DIContainer& c) {
    kLog.info("开始初始化依赖注入容器...");
    if (c.config()->size() == 0) c._load_config_if_exists();
    co_await _init_infrastructure(c);
    co_await _init_core(c);
    co_await _init_application(c);
    kLog.info("依赖注入容器初始化完成");
}

async_core::Task<> shutdown(DIContainer& c) {
    kLog.info("正在关闭依赖注入容器...");
    // A cloud sync still running ends first: its saves go through the draw hub to the store.
    if (c.has("cloud_sync_service")) {
        try {
            co_await c.get<CloudSyncService>("cloud_sync_service")->shutdown();
        } catch (const std::exception& e) {
            kLog.error(std::string("关闭云端同步服务失败: ") + e.what(), true);
        }
    }
    if (c.has("auto_lottery_service")) {
        try {
            co_await c.get<AutoLotteryService>("auto_lottery_service")->shutdown();
        } catch (const std::exception& e) {
            kLog.error(std::string("关闭自动开奖服务失败: ") + e.what(), true);
        }
    }
    if (c.has("omission_monitor_service")) {
        try {
            co_await c.get<OmissionMonitorService>("omission_monitor_service")->shutdown();
        } catch (const std::exception& e) {
            kLog.error("关闭遗漏监听服务失败: " + std::string(e.what()));
        }
    }
    if (c.has("notification_service")) {
        try {
            co_await c.get<NotificationService>("notification_service")->shutdown();
        } catch (const std::exception& e) {
            kLog.error(std::string("关闭通知服务失败: ") + e.what(), true);
        }
    }
    // The run's last moment: the draws drawn up to it are judged at the next start if this run did not.
    if (c.has("lottery_hub")) {
        try {
            co_await c.get<LotteryDataHub>("lottery_hub")->stop_watching();
        } catch (const std::exception& e) {
            kLog.error(std::string("记录程序运行时间失败: ") + e.what(), true);
        }
    }
    // The tasks started beside the start (the stored-period check) end first.
    std::vector<async_core::TaskHandle> tasks = c.take_tasks();
    std::erase_if(tasks, [](const async_core::TaskHandle& task) { return !task.valid(); });
    for (async_core::TaskHandle& task : tasks) task.cancel();
    co_await async_core::when_all_settled(std::move(tasks));
    if (c.has("async_coordinator")) co_await c.get<AsyncCoordinator>("async_coordinator")->shutdown();
    if (c.has("api_adapter")) co_await c.get<APIAdapter>("api_adapter")->close();
    if (c.has("async_db")) co_await c.get<AsyncDB>("async_db")->close();
    kLog.info("依赖注入容器已关闭");
}

}  // namespace composition_root
