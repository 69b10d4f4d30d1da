// Settings files: the store reads the file, is read and changed (which writes
// the file and, for an unreadable one, keeps it beside as .bak).

#include "fuzz/fuzz_support.h"
#include "src/infrastructure/settings/user_settings.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet_logging();
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("user_settings.json"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    UserSettings settings(path);
    (void)settings.get(QStringLiteral("notification.draw_notify_enabled"), true);
    (void)settings.get_section(QStringLiteral("history_verify"));
    settings.set(QStringLiteral("notification_sound.volume"), 0.5);
    UserSettings reread(path);
    if (reread.get(QStringLiteral("notification_sound.volume")) != UserSettings::Json(0.5)) __builtin_trap();
    return 0;
}
