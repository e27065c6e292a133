// Fuzzes the settings file's reading on arbitrary bytes: load_config_file from a real file, the
// record's typed readers over every member, and a per-key write back into the same file.

#include "settings/settings_record.h"
#include "settings/settings_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vannor-fuzz-config-XXXXXX"));
    static const QString path = dir.filePath(QStringLiteral("config.json"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::abort();
        }
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }

    const Json loaded = load_config_file(path);
    if (!loaded.is_object()) {
        std::abort();
    }
    const SettingsRecord record(loaded);
    for (const auto& [key, value] : loaded.items()) {
        (void)json_truthy(value);
        (void)json_number(value);
        (void)read_mic_gain(value);
        (void)record.flag(key);
        (void)record.text(key);
        (void)record.integer(key);
    }
    (void)read_mic_gain(record.get("mic_gain"));

    // The per-key write must keep every other member of a file it can read.
    if (save_config_key("target_language", Json("German"), path)) {
        const Json again = load_config_file(path);
        if (again.value("target_language", Json()) != Json("German") || again.size() < loaded.size()) {
            std::abort();
        }
    }
    return 0;
}
