// The settings, credentials and blocked-words writers on a disk that is really full (a small
// tmpfs that test_full_disk_writes.sh mounts and names in VANNOR_FULL_DISK): every write that
// cannot land keeps the old file byte for byte and leaves no temporary file behind; once there
// is room the same write goes through.
#include "byte_files.h"
#include "settings/blocklist_file.h"
#include "settings/credentials_store.h"
#include "settings/settings_store.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <functional>

namespace {

using Writer = std::function<bool(const QString& path)>;

} // namespace

Q_DECLARE_METATYPE(Writer)

class TestFullDiskWrites : public QObject {
    Q_OBJECT

    QDir disk_;
    QString filler() const { return disk_.filePath(QStringLiteral("filler")); }

    // Fills the disk to the last block: the filler grows until the file system refuses.
    bool fill_disk() {
        QFile file(filler());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            return false;
        }
        const QByteArray block(512, 'x');
        while (file.write(block) == block.size()) {
        }
        // Full means even one byte in a new file does not fit.
        QFile probe(disk_.filePath(QStringLiteral("probe")));
        const bool full =
            probe.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && probe.write("x", 1) != 1;
        probe.remove();
        return full;
    }

  private Q_SLOTS:
    void initTestCase() {
        const QByteArray where = qgetenv("VANNOR_FULL_DISK");
        QVERIFY2(!where.isEmpty(), "run by test_full_disk_writes.sh, which mounts the small disk");
        disk_ = QDir(QString::fromLocal8Bit(where));
        QVERIFY(disk_.exists());
    }

    void init() {
        for (const QString& name : disk_.entryList(QDir::Files | QDir::Hidden)) {
            QVERIFY(disk_.remove(name));
        }
    }

    void write_on_full_disk_keeps_the_old_file_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<Writer>("write");
        QTest::addColumn<QByteArray>("after"); // the file once there is room

        const QByteArray settings =
            R"({"ai_notice_shown": true, "mic_gain": 1.5, "target_language": "German"})";
        QTest::newRow("settings: one key (the gain at start, the window's place at quit)")
            << ".live-translator-config.json" << settings
            << Writer([](const QString& path) { return save_config_key("mic_gain", 2.0, path); })
            << QByteArray(R"({"ai_notice_shown": true, "mic_gain": 2.0, "target_language": "German"})");
        QTest::newRow("settings: the dialog's Save")
            << ".live-translator-config.json" << settings << Writer([](const QString& path) {
                   return merge_write_config(Json{{"target_language", "French"}, {"obs_port", 8899}}, path);
               })
            << QByteArray(R"({"ai_notice_shown": true, "mic_gain": 1.5, "target_language": "French", )"
                          R"("obs_port": 8899})");
        QTest::newRow("credentials: a key saved")
            << ".live-translator-credentials.json" << QByteArray(R"({"gemini_api_key": "old-key"})")
            << Writer([](const QString& path) {
                   return write_credentials_file(
                       {{QStringLiteral("gemini_api_key"), QStringLiteral("new-key")}}, path);
               })
            << QByteArray(R"({"gemini_api_key": "new-key"})");
        QTest::newRow("blocked words: Save")
            << ".live-translator-blocklist.txt" << QByteArray("darn\nheck\n")
            << Writer([](const QString& path) {
                   return save_blocklist_text(QStringLiteral("darn\nheck\nblast"), path);
               })
            << QByteArray("darn\nheck\nblast\n");
    }

    void write_on_full_disk_keeps_the_old_file() {
        QFETCH(QString, name);
        QFETCH(QByteArray, before);
        QFETCH(Writer, write);
        QFETCH(QByteArray, after);
        const QString path = disk_.filePath(name);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(before), before.size());
        }
        QVERIFY2(fill_disk(), "the disk could not be filled");

        const bool written = write(path);
        QCOMPARE(read_bytes(path), before);
        QVERIFY(!written);
        // Nothing half-written is left lying about either.
        QCOMPARE(disk_.entryList(QDir::Files | QDir::Hidden), (QStringList{name, QStringLiteral("filler")}));

        // With room again the same write lands whole: the writer was not failing for another reason.
        QVERIFY(QFile::remove(filler()));
        QVERIFY(write(path));
        QCOMPARE(read_bytes(path), after);
        QCOMPARE(disk_.entryList(QDir::Files | QDir::Hidden), QStringList{name});
    }
};

QTEST_GUILESS_MAIN(TestFullDiskWrites)
#include "test_full_disk_writes.moc"
