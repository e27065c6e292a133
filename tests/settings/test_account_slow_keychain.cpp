// The Account tab against a keychain that does not answer: a session bus whose socket takes
// connections and never says a word, as a hung keyring daemon does. The dialog opens and
// answers at once, a key typed before the stored ones arrive is kept and stored, and the keys
// end up in the owner-only file.
#include "dialog_helpers.h"
#include "settings/credentials_store.h"
#include "ui/settings_dialog.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

#include <algorithm>

namespace {

std::shared_ptr<const DeviceLists> fixed_devices() {
    return fixed_device_lists({"0: Built-in Microphone"}, {"1: Built-in Output"}, 1);
}

// The longest gap between two turns of the UI thread's event loop while it runs.
class LatenessProbe : public QObject {
  public:
    LatenessProbe() {
        timer_.setInterval(5);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, this,
                         [this] { max_gap_ms_ = std::max(max_gap_ms_, clock_.restart()); });
        clock_.start();
        timer_.start();
    }
    qint64 max_gap_ms() {
        // Also the gap up to now.
        return std::max(max_gap_ms_, clock_.elapsed());
    }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 max_gap_ms_ = 0;
};

} // namespace

class TestAccountSlowKeychain : public QObject {
    Q_OBJECT
    QLocalServer silent_bus_;

  private Q_SLOTS:
    void initTestCase() {
        // Listening, never accepting: a client's connection is made and then waits for ever.
        const QString socket = QDir::home().filePath(QStringLiteral("silent-bus"));
        silent_bus_.setMaxPendingConnections(64);
        QVERIFY(silent_bus_.listen(socket));
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + QFile::encodeName(socket));
        write_file(credentials_file_path(), "{\"gemini_api_key\": \"AIza-stored-1\"}");
        QFile::setPermissions(credentials_file_path(), QFile::ReadOwner | QFile::WriteOwner);
    }

    void dialog_answers_while_the_keychain_does_not() {
        QWidget parent;
        SettingsRecord config;
        QElapsedTimer opening;
        opening.start();
        auto* d = new SettingsDialog(&parent, config, fixed_devices());
        QSignalSpy shown(d, &SettingsDialog::stored_keys_shown);
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        const qint64 open_ms = opening.elapsed();
        qInfo("dialog open with a silent keychain: %lld ms", open_ms);
        QVERIFY2(open_ms < 2000, "the dialog waited for the keychain");
        QCOMPARE(d->api_key_entry->placeholderText(), QStringLiteral("Reading…"));
        QVERIFY(d->api_key_hint_label->text().contains("Reading the stored keys"));

        // Typed and left, then Save and Check key, while the keychain is still silent.
        LatenessProbe probe;
        d->tabs->setCurrentIndex(3);
        d->relay_key_entry->setFocus();
        QTest::keyClicks(d->relay_key_entry, "relay-typed-1");
        d->api_key_entry->setFocus(); // leaving the box stores it
        d->save_btn->click();
        QTest::qWait(300);
        QVERIFY(shown.isEmpty()); // the keychain has not answered yet
        const qint64 gap_ms = probe.max_gap_ms();
        qInfo("longest UI-thread stall while the keychain is silent: %lld ms", gap_ms);
        QVERIFY2(gap_ms < 250, "the UI thread waited for the keychain");
        // A run asking for the key now gets what was typed, without waiting.
        QElapsedTimer asking;
        asking.start();
        QCOMPARE(read_credential(RELAY_KEY), std::optional<QString>("relay-typed-1"));
        QVERIFY(asking.elapsed() < 1000);

        // Once the keychain is given up on, the stored key shows and the typed one stays.
        QVERIFY(shown.wait(60000));
        QCOMPARE(d->api_key_entry->text(), QStringLiteral("AIza-stored-1"));
        QCOMPARE(d->relay_key_entry->text(), QStringLiteral("relay-typed-1"));
        QVERIFY(d->api_key_hint_label->text().contains("readable by you alone"));
        const QByteArray file = read_file(credentials_file_path());
        QVERIFY(file.contains("\"relay_key\": \"relay-typed-1\""));
        QVERIFY(file.contains("\"gemini_api_key\": \"AIza-stored-1\""));
        // Save reported nothing: the keys went to the file.
        QTest::qWait(50);
        QVERIFY(!find_box(QStringLiteral("Settings not saved")));
        d->close();
    }
};

QTEST_MAIN(TestAccountSlowKeychain)
#include "test_account_slow_keychain.moc"
