/*
 * Builds and tears down the surroundings in which a dashboard page can run, and offers helpers to
 * feed it data and read back what it shows. SetUp() wires repositories, hubs and services from the
 * bottom up and puts four of them in the container a page is built from. A test then sets what the
 * API, the cloud or the store holds, makes a page, lets it settle and reads its bars, labels or
 * tables. The API route looks up scripted and api_delay at request time, so a test may change them
 * between requests.
 */
#pragma once

// The dashboard page's world: real services on a temporary database, the
// draw-data API and the cloud export service both played by one loopback
// server, game names from a config/config.yaml in a temporary working folder,
// and every page built here waited for before the world goes.

#include "src/application/cloud_sync/cloud_game_sync_adapter.h"
#include "src/application/cloud_sync/cloud_sync_service.h"
#include "src/application/dashboard/dashboard_service.h"
#include "src/application/draws/lottery_data_hub.h"
#include "src/application/draws/pattern_data_hub.h"
#include "src/core/game_name_mapper.h"
#include "src/infrastructure/api/api_adapter.h"
#include "src/infrastructure/async_core/async_coordinator.h"
#include "src/infrastructure/async_core/sync.h"
#include "src/infrastructure/cache/cache_manager.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "src/infrastructure/database/repositories/pattern_repository.h"
#include "src/infrastructure/di/container.h"
#include "src/presentation/ui/fluent/fluent.h"
#include "tests/dashboard_view/dashboard_access.h"
#include "tests/support/cloud_export_server.h"
#include "tests/support/draw_game_simulator.h"
#include "tests/support/draw_store.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/loopback_api.h"
#include "tests/support/temp_database.h"
#include "tests/support/test_support.h"
#include "tests/support/window_snapshot.h"
#include "ui_dashboard_form.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <tuple>

namespace dashboard_test {

// Given to the hub that asks and to the simulator that answers, so the two agree on the key.
inline const QString kApiKey = QStringLiteral("hvkqzmpwrt");
inline const QByteArray kCloudKey = "zqmvtrkwpx";

class DashboardWorld : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::use_program_style(); }

    void SetUp() override {
        // Names of two of the three games; TRON1 has none.
        test::write_file(workdir.file("config/config.yaml"),
                         "games:\n  Binance1: {name: 币安分分彩}\n  Ethereum1: {name: 以太坊分分彩}\n");
        // The mapper is reached through a function and not built here, so it has to be told to
        // read the file just written.
        game_name_mapper().reload();

        ASSERT_TRUE(server.listen());
        server.route(QStringLiteral("/data"), [this](const fake_http::Request& r) { return answer(r); });
        cloud.install(server);
        api = test::loopback_api(server, {.timeout_seconds = 5});
        lottery_hub = std::make_shared<LotteryDataHub>(repo, cache, api, kApiKey);
        coordinator->start();
        pattern_hub = std::make_shared<PatternDataHub>(pattern_repo, lottery_hub, coordinator, nullptr, false);

        CloudSyncSettings settings;
        settings.base_url = server.base_url();
        settings.api_key = QString::fromLatin1(kCloudKey);
        // Small segments let a few records span several: 30 records make 3 segments. The pauses
        // around this line are cut to zero or near it to keep the tests quick.
        settings.segment_size = 10;
        settings.request_delay = 0;
        settings.retry_pause = 0.001;
        settings.batch_game_pause = 0;
        cloud_sync = std::make_shared<CloudSyncService>(lottery_hub, settings);
        // The dashboard service gets the cloud service wrapped in the adapter, while the container
        // gets it bare. Both lead to the same object, so a test can read is_cancelled() on the
        // sync the page started.
        dashboard = std::make_shared<DashboardService>(lottery_hub, pattern_hub, repo,
                                                       std::make_shared<CloudGameSyncAdapter>(cloud_sync));

        container.register_instance("lottery_hub", lottery_hub);
        container.register_instance("pattern_hub", pattern_hub);
        container.register_instance("cloud_sync_service", cloud_sync);
        container.register_instance("dashboard_service", dashboard);
    }

    // The order matters: tasks end, pictures are taken while the widgets live, pages are
    // destroyed, and then the coordinator that their services use shuts down.
    void TearDown() override {
        for (DashboardView* page : pages) EXPECT_TRUE(test::spin_until([&] { return page->running_tasks() == 0; }));
        // A picture of every window built here, for people to look at.
        const QString name = QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name());
        for (size_t i = 0; i < pages.size(); ++i) {
            test::save_snapshot(pages[i], "dashboard_" + name + "_" + QString::number(i));
            for (CloudSyncProgressDialog* dialog : pages[i]->findChildren<CloudSyncProgressDialog*>())
                test::save_snapshot(dialog, "dashboard_" + name + "_" + QString::number(i) + "_dialog");
        }
        owned.clear();
        pages.clear();
        test::run(coordinator->shutdown());
        game_name_mapper().reload();
    }

    // Plays the draw API for one request. A scripted answer for the code goes before the
    // simulator's, and the request is counted under its code in both cases; without a code it is
    // counted under the empty string.
    fake_http::Response answer(const fake_http::Request& request) {
        const QString code = request.query_value(QStringLiteral("code")).value_or(QString());
        ++api_requests[code];
        fake_http::Response response = scripted.count(code) ? scripted[code] : simulator.answer(request);
        // Set on the copy, so the script stays unchanged; it replaces a delay the scripted answer
        // had, even when api_delay is zero.
        response.delay = api_delay;
        return response;
    }

    // The API answers no draw for `code`.
    void empty_api(const QString& code) {
        // A success with an empty list, not an error; a failing API is scripted with an HTTP
        // status instead. An earlier script for the code is replaced.
        scripted[code] = fake_http::Response::json(QJsonObject{{"info", "success"}, {"data", QJsonArray{}}});
    }
    // Stored draws of three games whose API answers nothing new.
    void three_quiet_games() {
        for (const char* game : {"Binance1", "Ethereum1", "TRON1"}) empty_api(QString::fromLatin1(game));
        test::insert_draws(tdb, "Binance1", 30);
        test::insert_draws(tdb, "Ethereum1", 120);
        test::insert_draws(tdb, "TRON1", 5);
    }

    // The page is owned by owned, while pages keeps a plain pointer for the loops in TearDown();
    // the returned pointer is good until then.
    DashboardView* make_page() {
        owned.push_back(std::make_unique<DashboardView>(container));
        pages.push_back(owned.back().get());
        owned.back()->resize(1100, 760);
        return pages.back();
    }

    // A page whose first load and every task it started are done.
    DashboardView* loaded_page() {
        DashboardView* page = make_page();
        EXPECT_TRUE(settle(*page));
        return page;
    }

    static bool settle(DashboardView& page, int timeout_ms = test::kEventWaitMs) {
        // The first load starts on a timer: until it has ended, the page is not settled.
        return test::spin_until([&] { return page.initial_load_done() && page.running_tasks() == 0; }, timeout_ms);
    }

    // Message bars on the page, oldest first, as "title|content".
    static QStringList bars(const QWidget& page) {
        QStringList out;
        for (InfoBar* bar : page.findChildren<InfoBar*>()) out << bar->title() + "|" + bar->content();
        return out;
    }
    static void clear_bars(QWidget& page) {
        // Deleted at once and not with deleteLater(), so that bars() called right after finds
        // none. findChildren() returns a list of its own, which the deletions do not alter.
        for (InfoBar* bar : page.findChildren<InfoBar*>()) delete bar;
    }

    static QStringList combo_items(const QComboBox* box) {
        QStringList out;
        for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
        return out;
    }
    // The number balls' texts, left to right.
    static QStringList balls(const DashboardView& page) {
        QStringList out;
        for (int i = 1; i <= 5; ++i)
            if (const auto* ball = page.findChild<QLabel*>("ball" + QString::number(i))) out << ball->text();
        return out;
    }
    static QStringList row_texts(const QTableWidget* table, int row) {
        QStringList out;
        for (int c = 0; c < table->columnCount(); ++c)
            out << (table->item(row, c) ? table->item(row, c)->text() : QStringLiteral("<none>"));
        return out;
    }
    static QStringList header_texts(const QTableWidget* table) {
        QStringList out;
        for (int c = 0; c < table->columnCount(); ++c)
            out << (table->horizontalHeaderItem(c) ? table->horizontalHeaderItem(c)->text() : QStringLiteral("<none>"));
        return out;
    }

    // One stored 万位 statistic.
    void store_stat(const QString& game, const QString& type, const QString& value, int omission, int max_omission,
                    double avg) {
        PatternRow row;
        row.game_code = game;
        row.position = QStringLiteral("万位");
        row.pattern_type = type;
        row.pattern_value = value;
        row.omission = omission;
        row.max_omission = max_omission;
        row.avg_omission = avg;
        row.appear_count = 3;
        test::run(pattern_repo->save(row));
    }
    // Draw numbers with seeded random digits, "d,d,d,d,d".
    static QStringList random_numbers(int count, unsigned seed) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> digit(0, 9);
        QStringList out;
        for (int i = 0; i < count; ++i) {
            QStringList digits;
            for (int d = 0; d < 5; ++d) digits << QString::number(digit(rng));
            out << digits.join(u',');
        }
        return out;
    }
    // Draw `sequence` of 2025-01-05 (period 202501050001 onwards), one a minute from midnight, Beijing time.
    static QString draw_time(int sequence) {
        // Sequence 1 is 00:00:00 and sequence 61 is 60 * 60 = 3600 seconds later, 01:00:00.
        // Sequences above 1440 run into the next day.
        return QDateTime(QDate(2025, 1, 5), QTime(0, 0)).addSecs(60LL * (sequence - 1)).toString("yyyy-MM-dd HH:mm:ss");
    }
    // Draws written straight into the store, unannounced (as another program leaves them):
    // sequences `first_sequence` onwards with the given numbers.
    void insert_numbered(const QString& game, int first_sequence, const QStringList& numbers) {
        // One INSERT takes the whole list, with four parameters a row in column order. The list
        // must not be empty, or VALUES would be followed by nothing and the statement would not
        // parse.
        std::string sql = "INSERT INTO lottery_data (game_code, period, numbers, open_time) VALUES ";
        PositionalParams params;
        for (int i = 0; i < numbers.size(); ++i) {
            sql += i ? ", (?, ?, ?, ?)" : "(?, ?, ?, ?)";
            const int sequence = first_sequence + i;
            for (const QString& value : {game, test::period_of(sequence), numbers[i], draw_time(sequence)})
                params.push_back(value);
        }
        test::run(tdb.db().execute(sql, params));
    }

    // The omission table's figures recounted here from the stored digits, not
    // by the program's calculation: 万位 over the game's newest 100 draws
    // (periods of one day, so without a break), "type|value" -> the current,
    // longest and mean omission as the table shows them.
    std::map<QString, QStringList> recount(const QString& game) {
        std::vector<int> first_digits;  // newest first
        sqlite3* db = nullptr;
        // A read-only connection of its own, past the engine and the repositories, keeps the
        // recount independent of the code under test.
        sqlite3_open_v2(tdb.file().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT numbers FROM lottery_data WHERE game_code = ? ORDER BY period DESC LIMIT 100",
                           -1, &st, nullptr);
        const QByteArray code = game.toUtf8();
        sqlite3_bind_text(st, 1, code.constData(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW)
            first_digits.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))[0] - '0');
        sqlite3_finalize(st);
        sqlite3_close(db);
        // Fetched newest first to get the last 100, then turned round so that the walk below ends
        // at the newest draw.
        std::reverse(first_digits.begin(), first_digits.end());

        // The digits are copied into the returned closure, because the array behind an
        // initializer_list does not outlive the expression that made it.
        const auto any_of = [](std::initializer_list<int> digits) {
            return
                [set = std::vector<int>(digits)](int d) { return std::find(set.begin(), set.end(), d) != set.end(); };
        };
        // Within a type the sets share no digit and together cover 0 to 9, so a draw hits one
        // value of each type. 0 and 1 are neither prime nor composite and form a value of their
        // own.
        const std::vector<std::tuple<QString, QString, std::function<bool(int)>>> values = {
            {"012路", "0路", any_of({0, 3, 6, 9})},  {"012路", "1路", any_of({1, 4, 7})},
            {"012路", "2路", any_of({2, 5, 8})},     {"单双", "单", any_of({1, 3, 5, 7, 9})},
            {"单双", "双", any_of({0, 2, 4, 6, 8})}, {"大小", "大", any_of({5, 6, 7, 8, 9})},
            {"大小", "小", any_of({0, 1, 2, 3, 4})}, {"质合", "合", any_of({4, 6, 8, 9})},
            {"质合", "质", any_of({2, 3, 5, 7})},    {"质合", "非质非合", any_of({0, 1})},
        };
        std::map<QString, QStringList> out;
        for (const auto& [type, value, hit] : values) {
            int run = 0, longest = 0, total = 0, streaks = 0;
            // Ends a run of misses. A run of zero, from two hits in a row, is no streak and must
            // not pull the mean down. Example for 单, oldest first: 1, 2, 4, 1, 6 has misses of 2
            // and 1, so the current omission is 1, the longest 2 and the mean 3 / 2 = 1.50.
            const auto close_streak = [&] {
                if (run > 0) {
                    ++streaks;
                    total += run;
                }
                longest = std::max(longest, run);
            };
            for (int d : first_digits) {
                if (!hit(d)) {
                    ++run;
                    continue;
                }
                close_streak();
                run = 0;
            }
            close_streak();  // the open streak is the current omission
            // No miss at all leaves streaks at zero; the fixed text avoids a division by zero.
            const QString mean = streaks ? QString::number(double(total) / streaks, 'f', 2) : QStringLiteral("0.00");
            out[type + "|" + value] = QStringList{QString::number(run), QString::number(longest), mean};
        }
        return out;
    }
    // What the table shows, in the recount's form.
    static std::map<QString, QStringList> table_figures(const QTableWidget* table) {
        // Columns 1 and 2 form the key and those from column 3 on are the figures, so this depends
        // on the table's column order. Of two rows with one key the later would win.
        std::map<QString, QStringList> out;
        for (int r = 0; r < table->rowCount(); ++r) {
            const QStringList row = row_texts(table, r);
            out[row[1] + "|" + row[2]] = row.mid(3);
        }
        return out;
    }

    std::int64_t stored(const QString& game) {
        return tdb.scalar("SELECT COUNT(*) FROM lottery_data WHERE game_code = '" + game.toStdString() + "'");
    }

    // Members are built in this order and destroyed in reverse, so the temporary database outlives
    // the engine, the repositories and the pages. The working folder comes first and goes last.
    test::ScopedWorkdir workdir;
    test::LogCapture log;
    fake_http::FakeHttpServer server;
    fake_http::DrawGameSimulator simulator{fake_http::DrawGameSimulatorOptions{.history = 50, .key = kApiKey}};
    fake_http::CloudExportServer cloud{fake_http::CloudExportOptions{.api_key = kCloudKey}};
    std::map<QString, fake_http::Response> scripted;
    std::map<QString, int> api_requests;
    std::chrono::milliseconds api_delay{0};
    test::TempDatabase tdb;
    std::shared_ptr<AsyncDB> db = test::shared_engine(tdb);
    std::shared_ptr<LotteryRepository> repo = std::make_shared<LotteryRepository>(db);
    std::shared_ptr<PatternRepository> pattern_repo = std::make_shared<PatternRepository>(db);
    std::shared_ptr<CacheManager> cache = std::make_shared<CacheManager>();
    std::shared_ptr<AsyncCoordinator> coordinator = std::make_shared<AsyncCoordinator>(2);
    // From here to dashboard the pointers are null until SetUp() fills them.
    std::shared_ptr<APIAdapter> api;
    std::shared_ptr<LotteryDataHub> lottery_hub;
    std::shared_ptr<PatternDataHub> pattern_hub;
    std::shared_ptr<CloudSyncService> cloud_sync;
    std::shared_ptr<DashboardService> dashboard;
    DIContainer container;
    std::vector<DashboardView*> pages;
    std::vector<std::unique_ptr<DashboardView>> owned;
};

}  // namespace dashboard_test
