#include "src/infrastructure/di/container.h"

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
#include "src/application/game_data/game_data_service.h"
#include "src/application/pattern_analysis/pattern_analysis_service.h"
#include "src/application/position/position_service.h"
#include "src/core/logger_manager.h"
#include "src/core/lottery_hub/lottery_data_hub.h"
#include "src/core/pattern_hub/pattern_data_hub.h"
#include "src/core/signals/signal_bus.h"
#include "src/infrastructure/api/api_adapter.h"
#include "src/infrastructure/async_core/async_coordinator.h"
#include "src/infrastructure/cache/cache_manager.h"
#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/draw_derived_data.h"
#include "src/infrastructure/database/omission_condition_repository.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "src/infrastructure/database/repositories/pattern_repository.h"
#include "src/infrastructure/database/repositories/position_repository.h"
#include "src/infrastructure/database/repositories/stats_repository.h"
#include "src/infrastructure/settings/user_settings.h"

#include "src/core/utils/py_compat.h"

#include <QDir>
#include <QFileInfo>

#include <filesystem>

namespace {
const Logger kLog = get_logger("src.infrastructure.di.container");

// The draw-data API on this machine (the bundled simulator's address), used
// when the configuration names none. The API key has no built-in value: it is
// a setting of the deployment (config.yaml), and without one no key is sent.
const std::string kDefaultApiBaseUrl = "http://127.0.0.1:8765";

std::shared_ptr<const ConfigValue> empty_config() { return std::make_shared<const ConfigValue>(ConfigValue::map()); }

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
}  // namespace

DIContainer::DIContainer() : config_(empty_config()) { kLog.info("依赖注入容器初始化"); }

DIContainer::~DIContainer() = default;

void DIContainer::set_config(std::optional<ConfigValue> config) {
    if (config && config->is_map())
        config_ = std::make_shared<const ConfigValue>(std::move(*config));
    else
        config_ = empty_config();
    kLog.info("配置已加载");
}

ConfigValue DIContainer::get_config(std::string_view key, ConfigValue default_value) const {
    const ConfigValue* current = config_.get();
    size_t start = 0;
    while (true) {
        const size_t dot = key.find('.', start);
        if (!current->is_map()) {
            // A null on the way leaves the setting unset; any other value there is the wrong kind.
            if (!current->is_null())
                kLog.warning("配置项 " + std::string(key.substr(0, start - 1)) + " 无效 (应为映射, 实际为" +
                             config_kind_name(current->type()) + "), " + std::string(key) + " 使用默认值");
            return default_value.with_key(std::string(key));
        }
        current = current->find(key.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (!current) return default_value.with_key(std::string(key));
        if (dot == std::string_view::npos) return current->with_key(std::string(key));
        start = dot + 1;
    }
}

void DIContainer::store(const std::string& name, std::any instance) {
    bool replaced = false;
    for (auto& [n, slot] : instances_) {
        if (n == name) {
            slot = std::move(instance);
            replaced = true;
            break;
        }
    }
    if (!replaced) instances_.emplace_back(name, std::move(instance));
    kLog.debug("注册实例: " + name);
}

const std::any& DIContainer::lookup(const std::string& name) const {
    for (const auto& [n, slot] : instances_)
        if (n == name) return slot;
    throw KeyError("实例不存在: " + name);
}

bool DIContainer::has(const std::string& name) const {
    for (const auto& [n, slot] : instances_)
        if (n == name) return true;
    return false;
}

std::vector<std::string> DIContainer::registered_names() const {
    std::vector<std::string> names;
    for (const auto& [n, slot] : instances_) names.push_back(n);
    return names;
}

void DIContainer::_load_config_if_exists() {
    namespace fs = std::filesystem;
    const std::vector<fs::path> candidates = {
        fs::path("config") / "config.yaml",
        fs::path(program_folder().toStdString()) / "src" / "config" / "config.yaml",
    };
    for (const auto& path : candidates) {
        std::error_code ec;
        if (!fs::exists(path, ec)) continue;
        try {
            ConfigValue doc = load_yaml_file(path);
            if (doc.is_map() && doc.size() > 0)
                config_ = std::make_shared<const ConfigValue>(std::move(doc));
            else
                config_ = empty_config();
            kLog.info("从 " + path.string() + " 加载配置成功");
            return;
        } catch (const std::exception& e) {
            kLog.error("加载配置文件失败 " + path.string() + ": " + e.what());
        }
    }
    kLog.warning("未找到配置文件，使用空配置");
}

async_core::Task<> DIContainer::initialize() {
    kLog.info("开始初始化依赖注入容器...");
    if (config_->size() == 0) _load_config_if_exists();
    co_await _init_infrastructure();
    co_await _init_core();
    co_await _init_application();
    kLog.info("依赖注入容器初始化完成");
}

async_core::Task<> DIContainer::_init_infrastructure() {
    auto coordinator = std::make_shared<AsyncCoordinator>(get_config("thread_pool.max_workers", 4).to_int32(4));
    coordinator->start();
    register_instance("async_coordinator", coordinator);

    // On a fresh machine data/ does not exist yet: make the database's folder first.
    const QString db_path =
        QString::fromStdString(get_config("database.path", "data/lottery.db").to_string("data/lottery.db"));
    const QString db_folder = QFileInfo(db_path).absolutePath();
    if (!QDir().mkpath(db_folder)) throw std::runtime_error("无法创建数据库目录: " + db_folder.toStdString());
    auto db = std::make_shared<AsyncDB>(db_path);
    co_await db->connect();
    co_await db->init_tables();
    register_instance("async_db", db);

    auto lottery_repository = std::make_shared<LotteryRepository>(db);
    try {
        co_await lottery_repository->report_non_digit_periods();
    } catch (const std::exception& e) {
        kLog.error("检查已存期号失败: " + std::string(e.what()));
    }
    register_instance("lottery_repository", lottery_repository);
    register_instance("pattern_repository", std::make_shared<PatternRepository>(db));
    register_instance("position_repository", std::make_shared<PositionRepository>(db));
    // Older condition layouts are migrated here; a failure ends the start.
    auto condition_repository = std::make_shared<OmissionConditionRepository>(db);
    co_await condition_repository->initialize();
    register_instance("omission_condition_repository", condition_repository);
    register_instance("stats_repository", std::make_shared<StatsRepository>(db));

    register_instance("cache_manager",
                      std::make_shared<CacheManager>(get_config("cache.max_size", 1000).to_int32(1000),
                                                     get_config("cache.default_ttl", 300).to_double(300)));

    // A null time limit means none (0 to the client).
    const ConfigValue timeout = get_config("api.timeout", 30);
    register_instance(
        "api_adapter",
        std::make_shared<APIAdapter>(
            QString::fromStdString(get_config("api.base_url", kDefaultApiBaseUrl).to_string(kDefaultApiBaseUrl)),
            timeout.is_null() ? 0.0 : timeout.to_double(30), get_config("api.max_retries", 3).to_int32(3),
            APIAdapterTiming{},
            get_config("api.max_response_bytes", int64_t{APIAdapter::kDefaultMaxResponseBytes})
                .to_int(APIAdapter::kDefaultMaxResponseBytes)));

    kLog.info("基础设施层初始化完成");
}

async_core::Task<> DIContainer::_init_core() {
    register_instance("event_bus", std::make_shared<EventBus>());
    register_instance("signal_bus", std::shared_ptr<SignalBus>(&signalBus(), [](SignalBus*) {}));

    // The key as written, whatever YAML makes of it (digits keep their leading
    // zeros); null or empty sends no key.
    std::optional<QString> api_key;
    if (const std::string key = get_config("api_key").to_string(""); !key.empty())
        api_key = QString::fromStdString(key);
    // A key the user saved on the settings page wins over the deployment's.
    if (std::optional<QString> saved = saved_api_key()) api_key = saved;
    auto lottery_hub =
        std::make_shared<LotteryDataHub>(get<LotteryRepository>("lottery_repository"),
                                         get<CacheManager>("cache_manager"), get<APIAdapter>("api_adapter"), api_key);
    // Clearing draws also resets the statistics computed from them.
    lottery_hub->reset_derived_data = [db = get<AsyncDB>("async_db")](std::optional<QString> game_code) {
        return reset_draw_derived_data(db, std::move(game_code));
    };
    register_instance("lottery_hub", lottery_hub);

    // Its slot on lottery_data_updated connects here, before any later receiver.
    register_instance("pattern_hub",
                      std::make_shared<PatternDataHub>(get<PatternRepository>("pattern_repository"), lottery_hub,
                                                       get<AsyncCoordinator>("async_coordinator")));

    kLog.info("核心数据层初始化完成");
    co_return;
}

async_core::Task<> DIContainer::_init_application() {
    // The cloud export service's address and key are deployment settings (never logged).
    CloudSyncSettings cloud_settings;
    cloud_settings.base_url =
        QString::fromStdString(get_config("cloud_sync.base_url", cloud_settings.base_url.toStdString())
                                   .to_string(cloud_settings.base_url.toStdString()));
    cloud_settings.api_key =
        QString::fromStdString(get_config("cloud_sync.api_key", cloud_settings.api_key.toStdString())
                                   .to_string(cloud_settings.api_key.toStdString()));
    auto cloud_sync_service =
        std::make_shared<CloudSyncService>(get<LotteryRepository>("lottery_repository"), cloud_settings);
    register_instance("cloud_sync_service", cloud_sync_service);

    register_instance("dashboard_service", std::make_shared<DashboardService>(
                                               get<LotteryDataHub>("lottery_hub"), get<PatternDataHub>("pattern_hub"),
                                               get<LotteryRepository>("lottery_repository"),
                                               std::make_shared<CloudGameSyncAdapter>(
                                                   cloud_sync_service, get<LotteryDataHub>("lottery_hub"))));

    auto position_service = std::make_shared<PositionService>(get<PositionRepository>("position_repository"));
    co_await position_service->initialize();
    register_instance("position_service", position_service);
    get<PatternDataHub>("pattern_hub")->position_service = position_service;

    // Started by the main routine once the container is up.
    register_instance("auto_lottery_service",
                      std::make_shared<AutoLotteryService>(get<LotteryDataHub>("lottery_hub"), config_));

    register_instance("game_data_service",
                      std::make_shared<GameDataService>(get<LotteryDataHub>("lottery_hub"), config_));

    register_instance("pattern_analysis_service",
                      std::make_shared<PatternAnalysisService>(get<PatternDataHub>("pattern_hub"), position_service));

    auto omission_monitor = std::make_shared<OmissionMonitorService>(
        get<PatternDataHub>("pattern_hub"), get<OmissionConditionRepository>("omission_condition_repository"), 300,
        OmissionMonitorOptions{.lottery_hub = get<LotteryDataHub>("lottery_hub"),
                               .stats_repository = get<StatsRepository>("stats_repository")});
    co_await omission_monitor->initialize();
    if (ConfigValue games = get_config("games"); games.is_map() && games.size() > 0) {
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
    register_instance("omission_monitor_service", omission_monitor);

    // The notification services come last, after the omission monitor whose alerts they announce.
    const std::string history_path = get_config("notification.history_path", NotificationService::DEFAULT_HISTORY_PATH)
                                         .to_string(NotificationService::DEFAULT_HISTORY_PATH);
    register_instance("notification_service", std::make_shared<NotificationService>(NotificationService::Options{
                                                  .history_storage_path = QString::fromStdString(history_path)}));
    register_instance("sound_service", std::make_shared<SoundService>());
    register_instance("popup_notification_service", std::make_shared<PopupNotificationService>());

    kLog.info("应用服务层初始化完成");
}

async_core::Task<> DIContainer::shutdown() {
    kLog.info("正在关闭依赖注入容器...");
    if (has("auto_lottery_service")) {
        try {
            co_await get<AutoLotteryService>("auto_lottery_service")->shutdown();
        } catch (const std::exception& e) {
            kLog.error(std::string("关闭自动开奖服务失败: ") + e.what(), true);
        }
    }
    if (has("omission_monitor_service")) {
        try {
            co_await get<OmissionMonitorService>("omission_monitor_service")->shutdown();
        } catch (const std::exception& e) {
            kLog.error("关闭遗漏监听服务失败: " + std::string(e.what()));
        }
    }
    if (has("notification_service")) {
        try {
            co_await get<NotificationService>("notification_service")->shutdown();
        } catch (const std::exception& e) {
            kLog.error(std::string("关闭通知服务失败: ") + e.what(), true);
        }
    }
    if (has("async_coordinator")) co_await get<AsyncCoordinator>("async_coordinator")->shutdown();
    if (has("api_adapter")) co_await get<APIAdapter>("api_adapter")->close();
    if (has("async_db")) co_await get<AsyncDB>("async_db")->close();
    kLog.info("依赖注入容器已关闭");
}
