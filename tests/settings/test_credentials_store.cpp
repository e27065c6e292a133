#include "settings/credentials_store.h"
#include "settings/settings_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

QByteArray read_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void write_bytes(const QString& path, const QByteArray& bytes, mode_t mode = 0600) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

mode_t file_mode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

} // namespace

class TestCredentialsStore : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString path() const { return dir_.filePath(QStringLiteral("credentials.json")); }

  private Q_SLOTS:
    void init() {
        QFile::remove(path());
        QDir(path()).removeRecursively();
    }

    void path_is_in_home() {
        QCOMPARE(credentials_file_path(),
                 QDir::home().filePath(QStringLiteral(".live-translator-credentials.json")));
    }

    void read_data() {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected"); // null: nothing
        const QByteArray both = R"({"gemini_api_key": "AIza-test-1", "relay_key": "relay-2"})";
        QTest::newRow("gemini key") << true << both << GEMINI_API_KEY << QStringLiteral("AIza-test-1");
        QTest::newRow("relay key") << true << both << RELAY_KEY << QStringLiteral("relay-2");
        QTest::newRow("surrounding blanks trimmed")
            << true << QByteArray(R"({"relay_key": "  abc\n"})") << RELAY_KEY << QStringLiteral("abc");
        QTest::newRow("no file") << false << QByteArray() << GEMINI_API_KEY << QString();
        QTest::newRow("key missing") << true << QByteArray(R"({"relay_key": "r"})") << GEMINI_API_KEY
                                     << QString();
        QTest::newRow("empty value") << true << QByteArray(R"({"gemini_api_key": ""})") << GEMINI_API_KEY
                                     << QString();
        QTest::newRow("blank value") << true << QByteArray(R"({"gemini_api_key": "  "})") << GEMINI_API_KEY
                                     << QString();
        QTest::newRow("null value") << true << QByteArray(R"({"gemini_api_key": null})") << GEMINI_API_KEY
                                    << QString();
        QTest::newRow("number value")
            << true << QByteArray(R"({"gemini_api_key": 12345})") << GEMINI_API_KEY << QString();
        QTest::newRow("zero bytes") << true << QByteArray() << GEMINI_API_KEY << QString();
        QTest::newRow("broken json") << true << QByteArray("{\"gemini_api_key\": \"abc") << GEMINI_API_KEY
                                     << QString();
        QTest::newRow("array") << true << QByteArray(R"(["gemini_api_key"])") << GEMINI_API_KEY << QString();
        QTest::newRow("not utf-8") << true << QByteArray("{\"gemini_api_key\": \"k\xff\"}") << GEMINI_API_KEY
                                   << QString();
    }

    void read() {
        QFETCH(bool, exists);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        if (exists) {
            write_bytes(path(), bytes);
        }
        const auto got = read_credential_from(path(), key);
        QCOMPARE(got.has_value(), !expected.isNull());
        if (got) {
            QCOMPARE(*got, expected);
        }
    }

    void read_of_folder_is_nothing() {
        QVERIFY(QDir().mkpath(path()));
        QCOMPARE(read_credential_from(path(), GEMINI_API_KEY), std::optional<QString>());
    }

    // Read at each use: a key entered while the program runs is used at the next read.
    void read_at_each_use() {
        QCOMPARE(read_credential(GEMINI_API_KEY), std::optional<QString>());
        QVERIFY(write_credentials({{GEMINI_API_KEY, QStringLiteral("first")}}));
        QCOMPARE(read_credential(GEMINI_API_KEY), std::optional<QString>(QStringLiteral("first")));
        QVERIFY(write_credentials({{GEMINI_API_KEY, QStringLiteral("second")}}));
        QCOMPARE(read_credential(GEMINI_API_KEY), std::optional<QString>(QStringLiteral("second")));
        QFile::remove(credentials_file_path());
        QCOMPARE(read_credential(GEMINI_API_KEY), std::optional<QString>());
    }

    void write_data() {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("gemini"); // null: not changed
        QTest::addColumn<QString>("relay");  // null: not changed
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("new file") << false << QByteArray() << QStringLiteral("g1") << QString()
                                  << QByteArray(R"({"gemini_api_key": "g1"})");
        QTest::newRow("keeps other keys")
            << true << QByteArray(R"({"relay_key": "r1", "other_tool_key": {"x": 1}})")
            << QStringLiteral(" g2 ") << QString()
            << QByteArray(R"({"relay_key": "r1", "other_tool_key": {"x": 1}, "gemini_api_key": "g2"})");
        QTest::newRow("replaces in place")
            << true << QByteArray(R"({"gemini_api_key": "old", "relay_key": "r1"})") << QStringLiteral("new")
            << QStringLiteral("r2") << QByteArray(R"({"gemini_api_key": "new", "relay_key": "r2"})");
        QTest::newRow("blank entry removes the key")
            << true << QByteArray(R"({"gemini_api_key": "old", "relay_key": "r1"})") << QStringLiteral("  ")
            << QString() << QByteArray(R"({"relay_key": "r1"})");
        QTest::newRow("broken file replaced") << true << QByteArray("{nope") << QStringLiteral("g3")
                                              << QString() << QByteArray(R"({"gemini_api_key": "g3"})");
    }

    void write() {
        QFETCH(bool, exists);
        QFETCH(QByteArray, before);
        QFETCH(QString, gemini);
        QFETCH(QString, relay);
        QFETCH(QByteArray, after);
        if (exists) {
            write_bytes(path(), before, 0644);
        }
        QMap<QString, QString> changed;
        if (!gemini.isNull()) {
            changed.insert(GEMINI_API_KEY, gemini);
        }
        if (!relay.isNull()) {
            changed.insert(RELAY_KEY, relay);
        }
        QVERIFY(write_credentials(changed, path()));
        QCOMPARE(read_bytes(path()), after);
        QCOMPARE(file_mode(path()), mode_t(0600));
        QCOMPARE(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("credentials.json")});
    }

    void secrets_stay_out_of_the_settings_file() {
        QVERIFY(write_credentials(
            {{GEMINI_API_KEY, QStringLiteral("secret-g")}, {RELAY_KEY, QStringLiteral("secret-r")}}));
        QVERIFY(save_config_key("ai_notice_shown", true));
        QVERIFY(merge_write_config(Json{{"target_language", "English"}}));
        const QByteArray settings = read_bytes(config_file_path());
        QVERIFY(!settings.contains("secret"));
        QCOMPARE(read_credential(RELAY_KEY), std::optional<QString>(QStringLiteral("secret-r")));
        QFile::remove(config_file_path());
        QFile::remove(credentials_file_path());
    }

    void write_failure_is_reported_not_thrown() {
        QVERIFY(QDir().mkpath(path()));
        QVERIFY(!write_credentials({{GEMINI_API_KEY, QStringLiteral("g")}}, path()));
    }
};

QTEST_APPLESS_MAIN(TestCredentialsStore)
#include "test_credentials_store.moc"
