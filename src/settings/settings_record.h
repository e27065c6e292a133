#pragma once

#include "settings/settings_keys.h"

#include <QString>

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

using Json = nlohmann::ordered_json;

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
};

// Truth of a stored value as the readers test it.
bool json_truthy(const Json& value);
// A number, or a string holding a decimal number; nothing otherwise.
std::optional<double> json_number(const Json& value);
// `mic_gain` as the window reads it: 1.0 for anything that is not a number.
double read_mic_gain(const Json& value);
