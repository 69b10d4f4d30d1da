// The legacy notification history (data/notification_history.json) as an
// older version or a damaged disk left it: the one-time import that the
// notification service runs when it starts, then the history reads.

#include "fuzz/fuzz_support.h"
#include "src/application/notification/notification_service.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet_logging();
    fuzz::app();
    // A folder of its own per input: the import runs once per history file.
    QTemporaryDir dir;
    if (!dir.isValid()) return 0;
    const QString path = dir.filePath(QStringLiteral("notification_history.json"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    NotificationService::Options options;
    options.history_storage_path = path;
    options.connect_signal = false;
    NotificationService service(options);
    const auto history = service.get_notification_history(50, 0, {}, true);
    if (static_cast<std::int64_t>(history.size()) > service.count_notification_history()) __builtin_trap();
    (void)service.memory_history();
    return 0;
}
