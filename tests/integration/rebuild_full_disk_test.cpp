// The one-click rebuild on the program's own composition (the real container
// on a temporary data folder: the store, the draw hub, the omission monitor
// and its rebuild, the notification history; the draw-data API on the
// loopback; the monitoring page that starts the rebuild) while the disk fills
// at each step of it. Whatever the moment, the conditions are those before the
// rebuild or those it asked for, never fewer, the page's result line says
// which, and a restart finds them so.

#include "src/application/draws/lottery_data_hub.h"
#include "src/application/omission_monitor/enums.h"
#include "src/application/omission_monitor/omission_monitor_service.h"
#include "src/application/omission_monitor/preset_manager.h"
#include "src/core/signals/storage_faults.h"
#include "src/entry/composition_root.h"
#include "src/infrastructure/database/omission_condition_repository.h"
#include "src/infrastructure/settings/user_settings.h"
#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/fluent/info_bar.h"
#include "src/presentation/ui/fluent/message_box.h"
#include "src/presentation/ui/fluent/progress_bar.h"
#include "src/presentation/ui/views/notice_view/notice_view.h"
#include "src/presentation/ui/views/page_tasks.h"
#include "tests/notice_view/notice_access.h"
#include "tests/support/draw_game_simulator.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/full_disk_vfs.h"
#include "tests/support/test_support.h"
#include "tests/support/window_snapshot.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace {

const QString kKey = QStringLiteral("mvkqzrtwph");
const QStringList kGames{QStringLiteral("Ethereum1"), QStringLiteral("TRON1")};

// A condition as the user knows it: what it watches, its threshold, its kind, whether it is on.
using ConditionSet = std::set<QString>;

QString identity(const QString& game, const QString& position, const QString& type, const QString& value,
                 std::optional<int> threshold, const QString& kind, const QString& numbers, bool active) {
    return QStringList{game,
                       position,
                       type + u'=' + value,
                       threshold ? QString::number(*threshold) : QStringLiteral("-"),
                       kind,
                       numbers,
                       active ? QStringLiteral("on") : QStringLiteral("off")}
        .join(u'|');
}

// What the rebuild asks for: every game's presets as they come new.
ConditionSet rebuilt_presets() {
    ConditionSet out;
    for (const QString& game : kGames)
        for (const QString& position : PresetConditionManager::get_all_positions())
            for (const PresetConditionData& d : PresetConditionManager::generate_preset_conditions(game, position))
                out.insert(identity(d.game_code, d.position, d.pattern_type, d.pattern_value, d.threshold,
                                    omission_type_value(d.omission_type), d.custom_numbers, true));
    return out;
}

class RebuildOnAFullDiskTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { test::use_program_style(); }

    void SetUp() override {
        reset_user_settings();
        ASSERT_TRUE(server.listen());
        server.route(QStringLiteral("/data"), [this](const fake_http::Request& r) { return simulator.answer(r); });
    }
    void TearDown() override {
        MessageBoxBase::setExecHookForTests(nullptr);
        stop();
        for (const StorageFault& f : open_storage_faults()) clear_storage_fault(f.key);
        reset_user_settings();
    }

    // The program started on the row's data folder.
    void start() {
        container = std::make_unique<DIContainer>();
        container->set_config(
            parse_yaml("thread_pool: {max_workers: 2}\n"
                       "database: {path: data/lottery.db}\n"
                       "api: {base_url: '" +
                       server.base_url().toStdString() +
                       "', timeout: 5, max_retries: 1}\n"
                       "api_key: " +
                       kKey.toStdString() +
                       "\n"
                       "notification: {history_path: data/notification_history.json}\n"
                       "games:\n"
                       "  Ethereum1: {name: 以太坊分分彩, code: Ethereum1, enabled: true}\n"
                       "  TRON1: {name: 波场分分彩, code: TRON1, enabled: true}\n"));
        test::run(composition_root::initialize(*container));
    }
    void stop() {
        if (!container) return;
        EXPECT_TRUE(test::spin_until([] { return PageTasks::running_total() == 0; }));
        test::run(composition_root::shutdown(*container));
        container.reset();
    }
    std::shared_ptr<OmissionMonitorService> monitor() const {
        return container->get<OmissionMonitorService>("omission_monitor_service");
    }
    QString store_path() const { return QFileInfo(QStringLiteral("data/lottery.db")).absoluteFilePath(); }

    ConditionSet stored() const {
        const std::optional<std::vector<OmissionConditionRow>> rows =
            test::run(container->get<OmissionConditionRepository>("omission_condition_repository")->get_all());
        EXPECT_TRUE(rows.has_value());
        ConditionSet out;
        for (const OmissionConditionRow& r : rows.value_or(std::vector<OmissionConditionRow>{}))
            out.insert(identity(r.game_code, r.position, r.pattern_type, r.pattern_value, r.threshold, r.omission_type,
                                r.custom_numbers, r.is_active));
        return out;
    }

    // The store of a user who has worked with the monitor: the history of both
    // games, the presets, one of them with a threshold of the user's and one
    // switched off, and a custom condition. What it holds then.
    ConditionSet worked_store() {
        auto hub = container->get<LotteryDataHub>("lottery_hub");
        for (const QString& game : kGames) EXPECT_GT(test::run(hub->sync_game(game, 100)), 0) << game.toStdString();
        auto m = monitor();
        EXPECT_TRUE(test::run(m->add_history_verify_condition("TRON1", QStringLiteral("前三"), {"123", "456"}, 9)));
        const ConditionList presets = m->get_conditions_by_game("Ethereum1");
        EXPECT_GE(presets.size(), 2u);
        if (presets.size() >= 2) {
            EXPECT_TRUE(test::run(m->update_condition_threshold(*presets[0]->id, 77)));
            EXPECT_TRUE(test::run(m->update_condition_status(*presets[1]->id, false)));
        }
        return stored();
    }

    // The rebuild started from the monitoring page and confirmed, the disk
    // filling once the page shows `fill_at` percent (at once with 0); the
    // page's result line.
    QString rebuild_on_the_page(std::optional<int> fill_at) {
        NoticeWidget page(*container);
        page.resize(1280, 820);
        page.show();
        // Its first load ends with monitoring on: every condition is active but one.
        EXPECT_TRUE(test::spin_until([&] { return in(&page)._is_monitoring && page.running_tasks() == 0; }, 120000))
            << "the page's first load";
        MessageBoxBase::setExecHookForTests([](MessageBoxBase*) { return int(QDialog::Accepted); });
        auto* bar = in(&page)._rebuild_progress_frame->findChild<ProgressBar*>();
        EXPECT_NE(bar, nullptr);
        // The page shows each step as the rebuild reaches it, before it goes on.
        QObject::connect(bar, &QProgressBar::valueChanged, &page, [this, fill_at](int percent) {
            if (fill_at && percent >= *fill_at) disk.set_full(true);
        });
        if (fill_at == 0) disk.set_full(true);
        for (InfoBar* b : page.findChildren<InfoBar*>()) delete b;
        in(&page)._on_rebuild_clicked();
        // The line is caught while it shows (it closes by itself), and the run ends after it.
        QString line;
        EXPECT_TRUE(test::spin_until(
            [&] {
                for (InfoBar* b : page.findChildren<InfoBar*>())
                    if (b->content().startsWith(QStringLiteral("重建失败")) ||
                        b->content().startsWith(QStringLiteral("遗漏数据重建完成")))
                        line = b->content();
                return !line.isEmpty() && page.running_tasks() == 0;
            },
            120000));
        MessageBoxBase::setExecHookForTests(nullptr);
        test::save_snapshot(&page, QStringLiteral("notice_rebuild_full_disk_at_") +
                                       (fill_at ? QString::number(*fill_at) : QStringLiteral("none")));
        // The page lists what the store holds now.
        list_total = in(&page)._total_count_label->text();
        return line;
    }

    test::FullDiskVfs disk;  // before any connection: the store writes through it
    test::LogCapture log;
    fake_http::FakeHttpServer server;
    fake_http::DrawGameSimulator simulator{fake_http::DrawGameSimulatorOptions{.history = 120, .key = kKey}};
    std::unique_ptr<DIContainer> container;
    QString list_total;
};

enum class Left { Before, Rebuilt };

// One row: what the user does while the disk fills, the conditions that must
// be left, and what the line the user then reads begins with (where the disk
// filled, it names the full disk too). A row for another step (a cloud sync
// whose gap closes on a full disk, say) gives its own `act`, returning its
// closing line, and in `also` what else must hold after the restart.
struct Row {
    const char* name;
    std::function<QString(RebuildOnAFullDiskTest&)> act;  // returns the line the user reads
    Left left;
    const char* line_starts;
    std::function<void(RebuildOnAFullDiskTest&)> also = {};
};

TEST_F(RebuildOnAFullDiskTest, TheConditionsAreTheOldOrTheRebuiltOnesWheneverTheDiskFills) {
    const auto rebuild_filling_at = [](std::optional<int> percent) {
        return [percent](RebuildOnAFullDiskTest& t) { return t.rebuild_on_the_page(percent); };
    };
    // Two games: 0 prepare, 5 and 26 the first game, 47 and 68 the second, 90 the write of all of them, 100 done.
    const char* kept = "重建失败，已保留原有遗漏监听条件: ";
    const Row rows[] = {
        {"full before the delete", rebuild_filling_at(0), Left::Before, kept},
        {"filling between the games", rebuild_filling_at(47), Left::Before, kept},
        {"filling at the delete and the last add", rebuild_filling_at(90), Left::Before, kept},
        {"room all along", rebuild_filling_at(std::nullopt), Left::Rebuilt,
         "遗漏数据重建完成（全部）！已写入重建的遗漏监听条件: "},
    };
    const ConditionSet asked = rebuilt_presets();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::ScopedWorkdir workdir;
        start();
        const ConditionSet before = worked_store();
        ASSERT_GT(before.size(), asked.size()) << "the custom condition is the rebuild's to drop";
        ASSERT_NE(before, asked);

        const QString line = row.act(*this);
        const bool full = disk.full();
        disk.set_full(false);
        const ConditionSet after = stored();
        const ConditionSet& expected = row.left == Left::Before ? before : asked;
        EXPECT_EQ(after, expected);
        EXPECT_TRUE(after == before || after == asked) << "never fewer";
        EXPECT_EQ(monitor()->get_all_conditions().size(), after.size()) << "the monitor judges what is stored";
        EXPECT_TRUE(monitor()->is_initialized());
        EXPECT_EQ(list_total, QStringLiteral("共 %1 条").arg(after.size())) << "the page lists what is stored";
        EXPECT_TRUE(line.startsWith(QString::fromUtf8(row.line_starts))) << line.toStdString();
        EXPECT_EQ(full, row.left == Left::Before) << "the disk filled within the step, where it was to";
        if (full) {
            EXPECT_TRUE(line.contains(QStringLiteral("数据库所在磁盘已满: ") + store_path())) << line.toStdString();
        }
        if (row.left == Left::Rebuilt) {
            EXPECT_TRUE(line.endsWith(QStringLiteral("删除%1条，新增%2条").arg(before.size()).arg(asked.size())))
                << line.toStdString();
        }

        // The program stopped and started again on the same folder.
        stop();
        start();
        EXPECT_EQ(stored(), expected) << "after the restart";
        if (row.also) row.also(*this);
        stop();
        for (const StorageFault& f : open_storage_faults()) clear_storage_fault(f.key);
    }
}

}  // namespace
