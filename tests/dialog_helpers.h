#pragma once
// Helpers the dialog tests share: fixed device lists, finding a message box by its title, and
// whole-file reads and writes for the settings and credentials files.
#include "settings/credentials_store.h"
#include "settings/settings_store.h"
#include "ui/settings_dialog.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QString>
#include <QTest>

// Device pickers over fixed labels ("3: Scarlett 2i2 USB"), chosen as the system's are: the saved
// input by name, then index; the saved output, else `default_output`.
class FixedDeviceLists final : public DeviceLists {
  public:
    FixedDeviceLists(QStringList inputs, QStringList outputs, int default_output)
        : inputs_(std::move(inputs)), outputs_(std::move(outputs)), default_output_(default_output) {}
    PickerSelection inputs(const Json& config) const override {
        return select_input_label(inputs_, config.value("audio_in_name", Json()),
                                  config.value("audio_in_device", Json()));
    }
    PickerSelection outputs(std::optional<int> saved) const override {
        return select_output_label(outputs_, saved, default_output_);
    }

  private:
    const QStringList inputs_;
    const QStringList outputs_;
    const int default_output_;
};

inline std::shared_ptr<const DeviceLists> fixed_device_lists(QStringList inputs, QStringList outputs,
                                                             int default_output) {
    return std::make_shared<const FixedDeviceLists>(std::move(inputs), std::move(outputs), default_output);
}

// The visible message box titled `title`, or null.
inline QMessageBox* find_box(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box && box->isVisible() && box->windowTitle() == title) {
            return box;
        }
    }
    return nullptr;
}

// Empty when the file cannot be read. Settings and keys writes queued so far land first, so
// the read sees what the dialog stored.
inline QByteArray read_file(const QString& path) {
    wait_for_settings_writes();
    wait_for_credentials_writes();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the folder if need be; fails the calling test when the file cannot be written.
inline void write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}
