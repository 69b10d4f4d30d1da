// The program's composition in a process of its own, for the tests that end
// it as a kill does: the services built from <folder>/config/config.yaml in
// <folder> (the working folder), the notifications switched on as the
// monitoring page does. The program has run since argument 2 (a Beijing time
// text): draws drawn from then on are live. Standard input takes "sync
// <game>" (a refresh of the game's newest draws) and "advance <ms>" (the
// program's clock, which stands still otherwise, moved on); standard output says
// "ready", "synced <n>" and, for each popup, "popup <period> <condition>
// <numbers>" (the condition as position|type|value).

#include "src/application/draws/lottery_data_hub.h"
#include "src/application/draws/lottery_data_hub_test_access.h"
#include "src/application/notification/notification_service.h"
#include "src/core/signals/signal_bus.h"
#include "src/core/utils/beijing_time.h"
#include "src/core/utils/clock.h"
#include "src/entry/composition_root.h"
#include "src/entry/simple_main.h"
#include "src/infrastructure/async_core/sync.h"
#include "src/infrastructure/async_core/task.h"
#include "src/infrastructure/di/container.h"

#include <QApplication>
#include <QDir>
#include <QSocketNotifier>

#include <cstdio>

#include <unistd.h>

namespace {

void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

async_core::Task<> start(DIContainer& container, QString since) {
    co_await composition_root::initialize(container);
    LotteryDataHubTestAccess hub = hub_access(*container.get<LotteryDataHub>("lottery_hub"));
    // The run's period begins a turn or more after the start: moved back once it has.
    while (!hub.road().current_run()) co_await async_core::yield_now();
    co_await hub.running_since(since);
    container.get<NotificationService>("notification_service")->set_enabled(true);
    say(QStringLiteral("ready"));
}

async_core::Task<> sync(DIContainer& container, QString game) {
    const int saved = co_await container.get<LotteryDataHub>("lottery_hub")->sync_game(game, 5);
    say(QStringLiteral("synced %1").arg(saved));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3) return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir::setCurrent(folder)) return 2;
    const ConfigValue config = load_config(folder);
    setup_logging(config, folder);
    // The program's clock moves only when told, as the test's draw source does.
    app_clock::FakeClock clock(QDateTime::currentDateTime());
    DIContainer container;
    container.set_config(config);
    QObject receiver;
    QObject::connect(&signalBus(), &SignalBus::show_omission_popup, &receiver,
                     [](const QString&, const QString&, const OmissionAlertPayload& p) {
                         say(QStringLiteral("popup %1 %2|%3|%4 %5")
                                 .arg(p.period, p.position, p.pattern_type, p.pattern_value, p.last_draw_number));
                     });
    std::vector<async_core::TaskHandle> tasks;
    tasks.push_back(async_core::create_task(
        [&container, since = QString::fromLocal8Bit(argv[2])] { return start(container, since); }, "runner_start"));
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, n);
        while (pending.contains('\n')) {
            const QByteArray line = pending.left(pending.indexOf('\n')).trimmed();
            pending.remove(0, pending.indexOf('\n') + 1);
            if (line.startsWith("advance ")) clock.advance_ms(line.mid(8).toLongLong());
            if (line.startsWith("sync "))
                tasks.push_back(async_core::create_task(
                    [&container, game = QString::fromUtf8(line.mid(5))] { return sync(container, game); },
                    "runner_sync"));
        }
    });
    // Ended by a kill: nothing of a stop runs.
    return QApplication::exec();
}
