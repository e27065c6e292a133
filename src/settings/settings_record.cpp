/*
 * Keeps the settings as one JSON object and turns loosely typed stored values into what readers
 * need. Changes go through set, merge and replace, which edit under the mutex and then raise the
 * revision that polling readers compare. Lookups return copies, so nothing a caller holds points
 * into the record once the lock is released. The free functions at the end take no lock and work
 * only on the value passed to them.
 */
#include "settings/settings_record.h"

#include <cmath>

SettingsRecord::SettingsRecord(Json object)
    : record_(object.is_object() ? std::move(object) : Json::object()) {}

Json SettingsRecord::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = record_.find(key);
    // A stored null and an absent key look the same here; contains() tells them apart.
    return it == record_.end() ? Json() : *it;
}

bool SettingsRecord::contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return record_.contains(key);
}

void SettingsRecord::set(const std::string& key, Json value) {
    std::lock_guard lock(mutex_);
    record_[key] = std::move(value);
    // Raised before the lock is released, so a reader that sees the new number and then looks a
    // key up finds this change or a later one.
    revision_.fetch_add(1, std::memory_order_release);
}

void SettingsRecord::merge(const Json& object) {
    if (!object.is_object()) {
        return;
    }
    std::lock_guard lock(mutex_);
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Members are replaced whole: a nested object overwrites the old one and is not merged
        // into it. Keys missing from `object` stay.
        record_[it.key()] = it.value();
    }
    revision_.fetch_add(1, std::memory_order_release);
}

void SettingsRecord::replace(Json object) {
    std::lock_guard lock(mutex_);
    record_ = object.is_object() ? std::move(object) : Json::object();
    revision_.fetch_add(1, std::memory_order_release);
}

Json SettingsRecord::snapshot() const {
    std::lock_guard lock(mutex_);
    return record_;
}

bool SettingsRecord::flag(const std::string& key, bool fallback) const {
    std::lock_guard lock(mutex_);
    auto it = record_.find(key);
    // The fallback covers an absent key only: a stored null reads as false even where the fallback
    // is true.
    return it == record_.end() ? fallback : json_truthy(*it);
}

QString SettingsRecord::text(const std::string& key, const QString& fallback) const {
    std::lock_guard lock(mutex_);
    auto it = record_.find(key);
    if (it == record_.end() || !it->is_string()) {
        return fallback;
    }
    return QString::fromStdString(it->get<std::string>());
}

std::optional<long long> SettingsRecord::integer(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = record_.find(key);
    // True for unsigned values too, so 800 passes, while 800.0 and "800" give nothing.
    if (it == record_.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    if (it->is_number_unsigned()) {
        return static_cast<long long>(it->get<unsigned long long>());
    }
    return it->get<long long>();
}

bool json_truthy(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return false;
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return value.get<long long>() != 0;
    case Json::value_t::number_float:
        return value.get<double>() != 0.0;
    case Json::value_t::string:
        // Only the length counts, so the strings "false" and "0" are true.
        return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
        return !value.empty();
    default:
        return false;
    }
}

std::optional<double> json_number(const Json& value) {
    if (value.is_number()) {
        double v = value.get<double>();
        return std::isfinite(v) ? std::optional(v) : std::nullopt;
    }
    if (value.is_string()) {
        bool ok = false;
        double v = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        if (ok && std::isfinite(v)) {
            return v;
        }
    }
    return std::nullopt;
}

double read_mic_gain(const Json& value) {
    return json_number(value).value_or(settings_keys::MIC_GAIN.fallback);
}

QStringList read_extra_target_languages(const Json& value, const QString& primary,
                                        const QStringList& catalogue) {
    QStringList extras;
    if (!value.is_array()) {
        return extras;
    }
    for (const Json& entry : value) {
        // Counts accepted names, not entries, so skipped ones use up no place.
        if (extras.size() == MAX_EXTRA_TARGET_LANGUAGES) {
            break;
        }
        if (!entry.is_string()) {
            continue;
        }
        const QString name = QString::fromStdString(entry.get<std::string>());
        if (name == primary || extras.contains(name) || !catalogue.contains(name)) {
            continue;
        }
        extras << name;
    }
    return extras;
}
