#pragma once

#include "common/json.h"
#include "settings/settings_keys.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

// The in-memory settings record (`config`). Changed on the UI thread, read by worker threads:
// one mutex, held for each single lookup and for each change.
class SettingsRecord {
  public:
    SettingsRecord() = default;
    explicit SettingsRecord(Json object);

    // The value stored under `key`, or null when absent.
    Json get(const std::string& key) const;
    bool contains(const std::string& key) const;
    void set(const std::string& key, Json value);
    // Copies every member of `object` in, as one change.
    void merge(const Json& object);
    void replace(Json object);
    Json snapshot() const;
    // Goes up with every change: a reader that runs many times a second (the microphone) reads
    // its keys again only when this moved.
    std::uint64_t revision() const { return revision_.load(std::memory_order_acquire); }

    // Readers' conventions: a flag is off when absent, false, 0, "" or null.
    bool flag(const std::string& key, bool fallback = false) const;
    // A string value, or `fallback` when absent or not a string.
    QString text(const std::string& key, const QString& fallback = {}) const;
    // An integer only when stored as a JSON integer.
    std::optional<long long> integer(const std::string& key) const;

    // The same, by the key's one declaration (its default included).
    template <typename T> Json get(const SettingKey<T>& key) const { return get(key.name); }
    template <typename T> void set(const SettingKey<T>& key, Json value) { set(key.name, std::move(value)); }
    template <typename T> std::optional<long long> integer(const SettingKey<T>& key) const {
        return integer(key.name);
    }
    bool flag(const SettingKey<bool>& key) const { return flag(key.name, key.fallback); }
    QString text(const SettingKey<QString>& key) const { return text(key.name, key.fallback); }

  private:
    mutable std::mutex mutex_;
    Json record_ = Json::object();
    std::atomic<std::uint64_t> revision_{0};
};

// Truth of a stored value as the readers test it.
bool json_truthy(const Json& value);
// A number, or a string holding a decimal number; nothing otherwise.
std::optional<double> json_number(const Json& value);
// `mic_gain` as the window reads it: 1.0 for anything that is not a number.
double read_mic_gain(const Json& value);

// The languages translated into besides `target_language`.
inline constexpr int MAX_EXTRA_TARGET_LANGUAGES = 3;
// `extra_target_languages` as a run reads it: from an array, the strings that are names in
// `catalogue` (exactly, as the pickers write them), leaving out `primary` and repeats, the first
// three of those. Anything else (missing, not an array, other entries) is passed over, never
// an error; the stored value itself is left as the operator wrote it.
QStringList read_extra_target_languages(const Json& value, const QString& primary,
                                        const QStringList& catalogue);
