#pragma once

// Building blocks shared by the settings dialog's tabs (ui/settings_*_tab.cpp): layout helpers
// and how a saved value is shown in an entry or a picker. For those files only.

#include "ui/settings_dialog.h"

#include "audio/audio_devices.h"
#include "common/language_catalogue.h"
#include "settings/settings_keys.h"
#include "settings/settings_record.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPair>
#include <QVBoxLayout>

namespace settings_dialog_parts {

namespace keys = settings_keys;

inline int char_width(const QWidget* widget) {
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0'));
}

// An entry `chars` characters wide, the way the operator sees its width: room for that many
// digits plus the frame.
inline void set_entry_chars(QLineEdit* entry, int chars) {
    const QMargins text = entry->textMargins();
    entry->setFixedWidth(char_width(entry) * chars + text.left() + text.right() + 12);
}

// Places `widget` in `layout` with the given outside spacing (left, top, right, bottom).
inline QWidget* place(QVBoxLayout* layout, QWidget* widget, int left, int top, int right, int bottom,
                      int stretch = 0, Qt::Alignment align = {}) {
    auto* holder = new QWidget;
    auto* box = new QHBoxLayout(holder);
    box->setContentsMargins(left, top, right, bottom);
    box->setSpacing(0);
    box->addWidget(widget, 1, align);
    layout->addWidget(holder, stretch);
    return holder;
}

inline QVBoxLayout* tab_layout(QWidget* tab) {
    auto* layout = qobject_cast<QVBoxLayout*>(tab->layout());
    Q_ASSERT(layout);
    return layout;
}

inline QWidget* new_tab() {
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return tab;
}

inline QFrame* separator() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// A saved value as an entry shows it: strings as they are, numbers as written; anything else
// (null, true/false, a list) counts as absent.
inline QString entry_text(const Json& value, const QString& fallback) {
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    if (value.is_number()) {
        return QString::fromStdString(value.dump());
    }
    return fallback;
}

inline QString saved_text(const Json& record, const char* key, const QString& fallback) {
    const auto it = record.find(key);
    return it == record.end() ? fallback : entry_text(*it, fallback);
}

inline bool saved_flag(const Json& record, const char* key, bool fallback) {
    const auto it = record.find(key);
    return it == record.end() ? fallback : json_truthy(*it);
}

inline QString saved_text(const Json& record, const SettingKey<QString>& key) {
    return saved_text(record, key.name, key.fallback);
}

inline QString saved_text(const Json& record, const SettingKey<int>& key) {
    return saved_text(record, key.name, QString::number(key.fallback));
}

inline bool saved_flag(const Json& record, const SettingKey<bool>& key) {
    return saved_flag(record, key.name, key.fallback);
}

inline void select_or(QComboBox* combo, const QString& wanted, int fallback_index) {
    const int at = combo->findText(wanted, Qt::MatchExactly | Qt::MatchCaseSensitive);
    combo->setCurrentIndex(at >= 0 ? at : fallback_index);
}

inline QComboBox* new_picker() {
    auto* combo = new QComboBox;
    combo->setEditable(false);
    return combo;
}

// A language picker of a caption output: the run's primary language first, then every language.
inline QComboBox* output_language_picker(const Json& config, const SettingKey<QString>& key) {
    QComboBox* combo = new_picker();
    combo->addItem(QStringLiteral("Same as \u201cTranslate to\u201d"), QString());
    for (const QString& name : languages_sorted()) {
        combo->addItem(name, name);
    }
    const int at = combo->findData(saved_text(config, key));
    combo->setCurrentIndex(at < 0 ? 0 : at);
    return combo;
}

// A box for a secret: shown masked, never copied out.
inline QLineEdit* secret_entry() {
    auto* entry = new QLineEdit;
    entry->setEchoMode(QLineEdit::Password);
    entry->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                               Qt::ImhNoAutoUppercase);
    entry->setPlaceholderText(QStringLiteral("Reading…"));
    return entry;
}

inline QWidget* labelled_row(const QList<QPair<QString, QWidget*>>& fields) {
    auto* row = new QWidget;
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(SettingsDialog::PADX, 2, SettingsDialog::PADX, 2);
    box->setSpacing(0);
    for (const auto& [label, widget] : fields) {
        if (box->count() > 0) {
            box->addSpacing(12);
        }
        box->addWidget(new QLabel(label));
        box->addSpacing(4);
        box->addWidget(widget, 1);
    }
    return row;
}

// The device a device picker has chosen, from the whole label its item keeps.
inline DeviceLabelParts chosen_device(const QComboBox* combo) {
    return combo->currentIndex() >= 0 ? parse_device_label(combo->currentData().toString())
                                      : DeviceLabelParts{};
}

inline QString chosen_language(const QComboBox* combo) {
    return combo->currentData().toString();
}

} // namespace settings_dialog_parts
