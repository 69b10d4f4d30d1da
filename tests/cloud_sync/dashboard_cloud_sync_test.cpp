// The dashboard's cloud synchronisation goes to the cloud sync service through
// its adapter: the per-game results arrive unchanged in the dashboard's form.

#include "src/application/cloud_sync/cloud_game_sync_adapter.h"
#include "src/application/dashboard/dashboard_service.h"
#include "tests/cloud_sync/cloud_fixture.h"

namespace cloud_test {
namespace {

// Runs batches through a DashboardService whose adapter calls the fixture's own cloud service, so
// cancel flags, events and stored rows can still be checked on the fixture. The shared pointer
// handed to the adapter has an empty deleter because the fixture keeps ownership; the service must
// therefore outlive the dashboard.
class DashboardCloudSync : public CloudSyncTest {
protected:
    std::shared_ptr<CloudSyncService> shared_service() {
        return std::shared_ptr<CloudSyncService>(service.get(), [](CloudSyncService*) {});
    }
};

// The keys follow the order requested, not the alphabet, and a game unknown to the cloud gets a
// failed entry without stopping A after it.
TEST_F(DashboardCloudSync, ResultsPassThroughInProcessingOrder) {
    cloud.set_records("A", records("A", 12));
    cloud.set_records("B", records("B", 3));
    DashboardService dashboard(nullptr, nullptr, repo, std::make_shared<CloudGameSyncAdapter>(shared_service()));

    const GameSyncResults results = test::run(dashboard.cloud_sync_all_games(QStringList{"B", "Missing", "A"}));

    EXPECT_EQ(results.keys(), (std::vector<QString>{"B", "Missing", "A"}));
    EXPECT_EQ(*results.find("B"), (GameSyncResult{.success = true, .count = 3, .game_code = "B"}));
    EXPECT_EQ(*results.find("A"), (GameSyncResult{.success = true, .count = 12, .game_code = "A"}));
    const GameSyncResult& missing = *results.find("Missing");
    EXPECT_FALSE(missing.success);
    EXPECT_EQ(missing.count, 0);
    EXPECT_EQ(stored("A"), 12);
    EXPECT_EQ(only("b").back(), "b:3/3::全部完成: 成功 2/3, 新增 15 条；Missing: 无法获取云端元数据")
        << "progress still reaches the bus";
}

TEST_F(DashboardCloudSync, ACancelledGameComesBackMarkedAndTheBatchStops) {
    for (const char* game : {"A", "B"}) cloud.set_records(game, records(game, 30));
    // By the time segment 2 is announced, segment 1 is already saved, so the cancel leaves exactly
    // 10 of A's 30 draws.
    on_progress = [this](const QString& game, const QString& message) {
        if (game == "A" && message.startsWith("正在下载分段 2/")) service->cancel();
    };
    DashboardService dashboard(nullptr, nullptr, repo, std::make_shared<CloudGameSyncAdapter>(shared_service()));

    const GameSyncResults results = test::run(dashboard.cloud_sync_all_games(QStringList{"A", "B"}));

    // B has no entry at all, which distinguishes a game never started from one that failed.
    ASSERT_EQ(results.keys(), (std::vector<QString>{"A"}));
    const GameSyncResult& a = *results.find("A");
    EXPECT_TRUE(a.cancelled);
    EXPECT_FALSE(a.success);
    EXPECT_EQ(a.count, 10) << "the first segment was saved before the cancel";
    EXPECT_TRUE(service->is_cancelled());
}

}  // namespace
}  // namespace cloud_test
