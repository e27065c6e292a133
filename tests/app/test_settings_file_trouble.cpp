// A settings file that cannot be read at start: the application says why in its status line,
// runs on the defaults, and none of its writes (a control's key, the dialog's Save) replaces
// the operator's file.
#include "app/translation_display.h"
#include "common/look.h"
#include "dialog_helpers.h"
#include "settings/settings_store.h"
#include "ui/operator_controls.h"
#include "ui/operator_window.h"
#include "ui/settings_dialog.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Kind { File, Folder, Pipe };

void close_boxes() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
            box->close();
        }
    }
}

mode_t mode_of(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

} // namespace

Q_DECLARE_METATYPE(Kind)

class TestSettingsFileTrouble : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void cleanup() {
        close_boxes();
        QVERIFY(wait_for_settings_writes());
        ::chmod(QFile::encodeName(config_file_path()).constData(), 0700);
        QFile::remove(config_file_path());
        QDir(config_file_path()).removeRecursively();
    }

    void unreadable_file_at_start_data() {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("reason");
        QTest::newRow("broken JSON") << Kind::File << QByteArray("{\"mic_gain\": 1.0, \"target_language\": ")
                                     << 0644 << "it is not valid JSON";
        QTest::newRow("not UTF-8") << Kind::File << QByteArray("{\"audio_in_name\": \"Mikrof\xf3n\"}") << 0600
                                   << "it is not valid JSON";
        QTest::newRow("no object") << Kind::File << QByteArray("[\"German\"]") << 0644
                                   << "it holds no settings object";
        QTest::newRow("no read permission")
            << Kind::File << QByteArray("{\"target_language\": \"German\"}") << 0200 << "Permission denied";
        QTest::newRow("a folder in its place") << Kind::Folder << QByteArray() << 0755 << "directory";
        // A pipe with no writer would hold the start for ever if it were read.
        QTest::newRow("a pipe in its place") << Kind::Pipe << QByteArray() << 0600 << "not a regular file";
    }

    void unreadable_file_at_start() {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(int, mode);
        QFETCH(QString, reason);
        const QString path = config_file_path();
        const QByteArray native = QFile::encodeName(path);
        switch (kind) {
        case Kind::File:
            write_file(path, bytes);
            break;
        case Kind::Folder:
            QVERIFY(QDir().mkpath(path));
            write_file(path + "/inside.txt", "kept");
            break;
        case Kind::Pipe:
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
            break;
        }
        QCOMPARE(::chmod(native.constData(), static_cast<mode_t>(mode)), 0);
        if (mode == 0200 && ::access(native.constData(), R_OK) == 0) {
            QSKIP("this user reads files whatever their mode (root); the unprivileged run covers it");
        }
        const mode_t mode_before = mode_of(path);

        TranslationDisplay display;
        // Said in the status line, with the reason and what happens now.
        QVERIFY2(display.status().startsWith("🟡 Could not read the settings file: "),
                 qPrintable(display.status()));
        QVERIFY2(display.status().contains(reason, Qt::CaseInsensitive), qPrintable(display.status()));
        QVERIFY(display.status().contains("using the defaults; the file is left as it is"));
        QVERIFY(display.window().status->toolTip().contains(QDir::toNativeSeparators(path)));
        // The defaults: nothing of the file was taken.
        QVERIFY(display.config().text(settings_keys::TARGET_LANGUAGE) != QStringLiteral("German"));

        // A control's write: the gain slider's key goes through the settings writer.
        display.window().gain_scale->setValue(display.window().gain_scale->value() + 5);
        QTRY_VERIFY_WITH_TIMEOUT(!display.operator_controls().gain_save_pending(), 10000);
        // The dialog's Save: refused, and the operator is told so.
        display.set_settings_devices(fixed_device_lists({}, {}, 0));
        display.show_settings();
        QVERIFY(display.settings_dialog());
        display.settings_dialog()->save_btn->click();
        QTRY_VERIFY(find_box(QStringLiteral("Settings not saved")));
        QVERIFY(find_box(QStringLiteral("Settings not saved"))
                    ->text()
                    .contains("could not be read is left as it is"));
        QVERIFY(wait_for_settings_writes());

        // Nothing saved was lost: the same thing, the same bytes, the same mode.
        QCOMPARE(mode_of(path), mode_before);
        switch (kind) {
        case Kind::File:
            QCOMPARE(::chmod(native.constData(), 0600), 0);
            QCOMPARE(read_file(path), bytes);
            break;
        case Kind::Folder:
            QCOMPARE(read_file(path + "/inside.txt"), QByteArray("kept"));
            break;
        case Kind::Pipe:
            break;
        }
        QCOMPARE(QDir(QFileInfo(path).absolutePath())
                     .entryList({QStringLiteral(".live-translator-config*")},
                                QDir::AllEntries | QDir::Hidden | QDir::System),
                 QStringList{QFileInfo(path).fileName()});
        display.settings_dialog()->close();
    }

    // A missing file is no trouble: Ready, and the first write makes the file.
    void missing_file_is_ready() {
        TranslationDisplay display;
        QCOMPARE(display.status(), READY_STATUS);
        display.window().gain_scale->setValue(display.window().gain_scale->value() + 5);
        QTRY_VERIFY_WITH_TIMEOUT(!display.operator_controls().gain_save_pending(), 10000);
        QVERIFY(wait_for_settings_writes());
        QVERIFY(load_config_file().contains("mic_gain"));
    }
};

QTEST_MAIN(TestSettingsFileTrouble)
#include "test_settings_file_trouble.moc"
